#pragma once

#include <QTextBrowser>
#include <QWidget>
#include <string>

#include "app/Ports.hpp"

namespace zorvimate {

/// The help window's content: the page built for the running edition, kept
/// for as long as the window stays open. Links to the web and mail open in
/// the person's own programs; in-page links scroll; nothing else loads.
/// Ctrl+W closes it.
class HelpWindow final : public QWidget {
public:
    HelpWindow(const std::string& html, UrlOpener& opener, QWidget* parent = nullptr);

    /// The help page shipped inside the program, built for the running edition.
    [[nodiscard]] static std::string bundledPage(const BuildInfo& build);

    /// Scrolls to the anchor unless it is the one last acted on, so asking
    /// for the same place twice in a row does nothing; the model sets a
    /// different value first when the same place must be shown again.
    void showAnchor(const std::string& anchor);

    [[nodiscard]] QTextBrowser* browser() const { return browser_; }
    /// The element last scrolled to (after sanitising); for tests.
    [[nodiscard]] const std::string& shownAnchor() const { return shownAnchor_; }

private:
    void linkClicked(const QUrl& url);
    void scrollTo(const std::string& anchor);

    QTextBrowser* browser_;
    UrlOpener& opener_;
    std::string shownAnchor_;
};

}  // namespace zorvimate
