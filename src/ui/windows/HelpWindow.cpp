#include "ui/windows/HelpWindow.hpp"

#include <QFile>
#include <QVBoxLayout>

#include "ui/windows/CloseKey.hpp"

#include "app/windows/HelpPage.hpp"

namespace zorvimate {

HelpWindow::HelpWindow(const std::string& html, UrlOpener& opener, QWidget* parent)
    : QWidget(parent), browser_(new QTextBrowser(this)), opener_(opener) {
    // On a screen with less room the minimum gives way when the window is
    // fitted to it; the page scrolls.
    setMinimumSize(760, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    // Every link goes through our policy: the browser widget itself follows nothing.
    browser_->setOpenLinks(false);
    browser_->setOpenExternalLinks(false);
    browser_->setHtml(QString::fromStdString(html));
    connect(browser_, &QTextBrowser::anchorClicked, this, &HelpWindow::linkClicked);
    closeOnCloseKey(*this);
}

std::string HelpWindow::bundledPage(const BuildInfo& build) {
    return HelpPage::build(
        [](std::string_view name) -> std::optional<std::string> {
            QFile file(":/" + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
            if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
            return file.readAll().toStdString();
        },
        build);
}

void HelpWindow::showAnchor(const std::string& anchor) {
    if (anchor == shownAnchor_) return;
    scrollTo(anchor);
}

void HelpWindow::scrollTo(const std::string& anchor) {
    shownAnchor_ = anchor;
    const std::string id = HelpPage::elementId(anchor);
    if (id.empty()) return;
    browser_->scrollToAnchor(QString::fromStdString(id));
}

void HelpWindow::linkClicked(const QUrl& url) {
    const std::string address = url.toString().toStdString();
    switch (HelpPage::linkAction(address)) {
    case HelpPage::LinkAction::openOutside:
        opener_.open(address);
        break;
    case HelpPage::LinkAction::scrollInPage:
        // An in-page link is not a request from the model: scroll even when
        // it names the anchor the model asked for last.
        browser_->scrollToAnchor(QString::fromStdString(HelpPage::elementId(address.substr(1))));
        break;
    case HelpPage::LinkAction::followInside:
        browser_->setSource(url);
        break;
    case HelpPage::LinkAction::ignore:
        break;
    }
}

}  // namespace zorvimate
