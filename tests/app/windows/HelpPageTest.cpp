/*
 * Builds the help page from resources held in memory and checks the finished text, then checks how
 * its anchors and links are treated. The page depends on the edition that is current for the whole
 * process, so a test about a particular edition keeps an EditionScope alive around the build. The
 * resource reader answers with nothing for an unknown name, which is how the search order and the
 * fallback page are reached.
 */
#include "app/windows/HelpPage.hpp"

#include <gtest/gtest.h>

#include <map>

#include "core/edition/FeedProvider.hpp"
#include "core/edition/Product.hpp"

namespace zorvimate {
namespace {

/// Bundled resources as a map from name to text.
HelpPage::ResourceReader resources(std::map<std::string, std::string> files) {
    // The map moves into the function object, so the reader owns its texts and stays usable after
    // this call returns.
    return [files = std::move(files)](std::string_view name) -> std::optional<std::string> {
        const auto found = files.find(std::string(name));
        if (found == files.end()) return std::nullopt;
        return found->second;
    };
}

/// Makes an edition current for one test and puts the general one back.
class EditionScope {
public:
    explicit EditionScope(const Product& product) { Product::setCurrent(product); }
    // Runs even when an assertion leaves the test early, so the next test does not inherit the
    // edition. It sets the general edition and not the one that was current before, so one scope
    // must not be placed inside another.
    ~EditionScope() { Product::setCurrent(Product::general()); }
};

// Appears on the page as "2.1 (214)": the version, then the build in brackets.
const BuildInfo fullBuild{"2.1", "214"};

TEST(HelpPageTest, KeepsOnlyThePassagesOfTheRunningEdition) {
    // Each passage holds one letter, so the result spells out which ones were kept. The last
    // passage nests a generic one in a qvr one: crew keeps the brackets but drops the inner text,
    // giving "[]", while general drops the whole passage, although the inner part alone would
    // match.
    const std::string page =
        "<!--only:generic-->G<!--/only-->"
        "<!--only:qvr-->Q<!--/only-->"
        "<!--only:mac-->M<!--/only-->"
        "<!--only:direct-->D<!--/only-->"
        "<!--only:store-->S<!--/only-->"
        "<!--only:qvr-->[<!--only:generic-->nested<!--/only-->]<!--/only-->";
    struct Case {
        const char* edition;
        Product product;
        std::string expected;
    };
    const Case cases[] = {
        {"general", Product::general(), "GMD"},
        {"crew", Product::crew(), "QMD[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edition);
        EditionScope scope(c.product);
        EXPECT_EQ(HelpPage::build(resources({{"help.html", page}}), fullBuild), c.expected);
    }
}

TEST(HelpPageTest, FillsEveryPlaceholderForEachEdition) {
    const std::string page =
        "{{Product}}|{{thing}}|{{things}}|{{Things}}|{{feed}}|{{feedtab}}|{{site}}|{{support}}|{{version}}";
    for (const Product& product : {Product::general(), Product::crew()}) {
        EditionScope scope(product);
        // Asked for inside the scope, so the expected words and the page are made under the same
        // edition.
        const FeedProvider provider = FeedProvider::current();
        const bool crew = provider.serviceName == "QVR+";
        SCOPED_TRACE(product.name);
        // Follows the order of the placeholders, with bars between them, so a value in the wrong
        // place or an unfilled placeholder shows up as a difference.
        const std::string expected = product.name + "|" + provider.eventNoun + "|" + provider.eventNounPlural + "|" +
                                     (crew ? "Trips" : "Events") + "|" + (crew ? "QVR+" : "your feed") + "|" +
                                     (crew ? "QVR+" : "Feed") + "|" + product.site + "|" + product.supportEmail +
                                     "|2.1 (214)";
        EXPECT_EQ(HelpPage::build(resources({{"help.html", page}}), fullBuild), expected);
    }
}

TEST(HelpPageTest, ReplacesEveryOccurrenceAndMarksMissingVersionKeys) {
    const auto page = resources({{"help.html", "{{Product}} {{Product}} {{Product}} {{Product}} {{Product}} v{{version}}"}});
    const std::string name = Product::current().name;
    // Each missing part gets its own question mark: without a build number the version reads "2.1
    // (?)", and without either it reads "? (?)".
    EXPECT_EQ(HelpPage::build(page, BuildInfo{"2.1", std::nullopt}),
              name + " " + name + " " + name + " " + name + " " + name + " v2.1 (?)");
    EXPECT_EQ(HelpPage::build(page, BuildInfo{}), name + " " + name + " " + name + " " + name + " " + name + " v? (?)");
}

TEST(HelpPageTest, FindsThePageInTheHelpFolderAndFallsBackWhenThereIsNone) {
    EXPECT_EQ(HelpPage::build(resources({{"Help/help.html", "in the folder"}}), fullBuild), "in the folder");
    // With both present the top-level page wins; the Help folder is used only when the first name
    // finds nothing.
    EXPECT_EQ(HelpPage::build(resources({{"help.html", "top"}, {"Help/help.html", "folder"}}), fullBuild), "top");
    EXPECT_EQ(HelpPage::build(resources({}), fullBuild),
              "<html><body style='font:14px -apple-system'><p>Help could not be loaded. Write to " +
                  Product::current().supportEmail + ".</p></body></html>");
}

TEST(HelpPageTest, AnchorsKeepOnlyLettersDigitsAndDashes) {
    struct Case {
        const char* anchor;
        const char* id;
    };
    // Spaces and punctuation are removed, not replaced, so "it's here!" closes up to "itshere".
    // Quotes, brackets and semicolons go the same way, which leaves only "alert1" of the
    // script-like anchor.
    const Case cases[] = {
        {"whats-new", "whats-new"},
        {"it's here!", "itshere"},
        {"');alert(1);('", "alert1"},
        {"über-straße", "über-straße"},  // letters of any script stay
        {"日本 2", "日本2"},
        {"", ""},
        {"\xff\xfe-a", "-a"},  // broken bytes are dropped, not copied
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.anchor);
        EXPECT_EQ(HelpPage::elementId(c.anchor), c.id);
    }
}

TEST(HelpPageTest, LinksOpenOutsideScrollOrStayAsTheirSchemeSays) {
    using A = HelpPage::LinkAction;
    struct Case {
        const char* address;
        A action;
    };
    // The scheme is compared without regard to case, so "HTTP:" opens outside as well. A scheme
    // outside the accepted ones is ignored, and so is an empty address.
    const Case cases[] = {
        {"https://example.com/faq", A::openOutside},
        {"HTTP://example.com", A::openOutside},
        {"mailto:help@example.com", A::openOutside},
        {"#whats-new", A::scrollInPage},
        {"qrc:/help/other.html", A::followInside},
        {"file:///etc/passwd", A::ignore},  // the disk is not the app's resources
        {"javascript:alert(1)", A::ignore},
        {"about:blank", A::ignore},
        {"ftp://example.com", A::ignore},
        {"", A::ignore},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(HelpPage::linkAction(c.address), c.action);
    }
}

}  // namespace
}  // namespace zorvimate
