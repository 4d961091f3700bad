/*
 * Checks that HelpFilter::filter keeps the text of a marked block when its tag is in the given set
 * and drops it otherwise, with the markers removed either way. Blocks nest, and a block inside a
 * dropped one is dropped whatever its tag.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "core/base/HelpFilter.hpp"

namespace zorvimate {
namespace {

TEST(HelpFilterTest, KeepsOnlyBlocksForTheRunningApp) {
    const std::set<std::string> general = {"generic", "direct", "mac"};
    const std::set<std::string> crew = {"qvr", "direct", "mac"};
    struct Case {
        std::string name;
        std::string text;
        std::set<std::string> tags;
        std::string expected;
    };
    // Nesting has to be counted: where a mac block holding y sits between x and z in a qvr block,
    // the first closing marker ends the mac block, so z still belongs to qvr and is dropped with
    // it. An opener that lacks its own ending isn't a marker and stays as text where text is kept,
    // while a block without a closing marker runs to the end of the input.
    const Case cases[] = {
        {"other edition's block removed", "A <!--only:qvr-->B<!--/only--> C", general, "A  C"},
        {"own block kept, markers gone", "A <!--only:qvr-->B<!--/only--> C", crew, "A B C"},
        {"inner block of a removed block", "<!--only:qvr-->x<!--only:mac-->y<!--/only-->z<!--/only-->end", general,
         "end"},
        {"nested blocks both kept", "<!--only:qvr-->x<!--only:mac-->y<!--/only-->z<!--/only-->end", crew,
         "xyzend"},
        {"inner block removed inside a kept one", "<!--only:mac-->x<!--only:qvr-->y<!--/only-->z<!--/only-->",
         general, "xz"},
        {"tag case matters", "a<!--only:Mac-->b<!--/only-->c", general, "ac"},
        {"a space before the tag matters", "a<!--only: mac-->b<!--/only-->c", general, "ac"},
        {"stray closing marker dropped", "a<!--/only-->b", general, "ab"},
        {"opening without end is plain text", "a<!--only:mac b c", general, "a<!--only:mac b c"},
        {"unterminated opener inside a removed block", "x<!--only:qvr-->y<!--only:mac z", general, "x"},
        {"block left open runs to the end", "a<!--only:mac-->b c", general, "ab c"},
        {"removed block left open", "a<!--only:qvr-->b c", general, "a"},
        {"no markers", "<p>Just <!-- a comment --> text</p>", general, "<p>Just <!-- a comment --> text</p>"},
        {"empty", "", general, ""},
        {"empty tag set", "a<!--only:mac-->b<!--/only-->c", {}, "ac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HelpFilter::filter(c.text, c.tags), c.expected);
    }
}

}  // namespace
}  // namespace zorvimate
