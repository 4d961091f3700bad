#include "ui/windows/HelpWindow.hpp"

#include <gtest/gtest.h>

#include <QScrollBar>

#include "../ShellFakes.hpp"
#include "app/windows/HelpPage.hpp"

namespace zorvimate {
namespace {

/// A page tall enough to scroll, with the section the update note asks for at the end.
std::string tallPage() {
    std::string html = "<html><body><p><a href='https://example.com/faq'>faq</a> <a href='#whats-new'>new</a> "
                       "<a href='file:///etc/passwd'>disk</a></p>";
    for (int i = 0; i < 200; ++i) html += "<p>Paragraph " + std::to_string(i) + "</p>";
    html += "<h2 id='whats-new'><a name='whats-new'></a>What's new</h2><p>end</p></body></html>";
    return html;
}

class HelpWindowTest : public ::testing::Test {
protected:
    HelpWindowTest() : window_(tallPage(), opener_) {
        window_.resize(760, 520);
        window_.show();
    }
    int scrolled() const { return window_.browser()->verticalScrollBar()->value(); }
    test::RecordingOpener opener_;
    HelpWindow window_;
};

TEST_F(HelpWindowTest, TheModelsAnchorScrollsOnceUntilAnotherIsAsked) {
    ASSERT_EQ(scrolled(), 0);
    window_.showAnchor("whats-new");
    EXPECT_GT(scrolled(), 0);
    EXPECT_EQ(window_.shownAnchor(), "whats-new");

    // The same anchor again does nothing: the person may have scrolled away.
    window_.browser()->verticalScrollBar()->setValue(0);
    window_.showAnchor("whats-new");
    EXPECT_EQ(scrolled(), 0);

    // The model sets a different value first to show the same place again.
    window_.showAnchor("");
    EXPECT_EQ(scrolled(), 0);  // an empty anchor scrolls nowhere
    window_.showAnchor("whats-new");
    EXPECT_GT(scrolled(), 0);
}

TEST_F(HelpWindowTest, LinksToTheWebOpenOutsideAndInPageLinksScroll) {
    emit window_.browser()->anchorClicked(QUrl("https://example.com/faq"));
    EXPECT_EQ(opener_.opened, std::vector<std::string>{"https://example.com/faq"});
    EXPECT_EQ(scrolled(), 0);  // the page stays where it was

    emit window_.browser()->anchorClicked(QUrl("#whats-new"));
    EXPECT_GT(scrolled(), 0);

    const QString before = window_.browser()->toHtml();
    emit window_.browser()->anchorClicked(QUrl("file:///etc/passwd"));
    EXPECT_EQ(opener_.opened.size(), 1u);
    EXPECT_EQ(window_.browser()->toHtml(), before);  // nothing from the disk was loaded
}

TEST(HelpPageResourceTest, TheShippedPageHasTheWhatsNewSectionAndNoPlaceholderLeft) {
    const std::string page = HelpWindow::bundledPage(BuildInfo{"1.0", "7"});
    EXPECT_NE(page.find("id=\"whats-new\""), std::string::npos);
    EXPECT_EQ(page.find("{{"), std::string::npos);
    EXPECT_EQ(page.find("<!--only:"), std::string::npos);
    EXPECT_NE(page.find("1.0 (7)"), std::string::npos);
}

}  // namespace
}  // namespace zorvimate
