/*
 * Builds the settings window as a row of tabs, with one banner and one footer that move to
 * whichever tab is shown, and sizes its height to the tallest tab. Listeners on the model lead to
 * updateFrame, which reads the current state afresh, while a new settings version refreshes the
 * history box and the feed section. Content that changes height reaches scheduleFit through the
 * event filter or a rows widget's callback, and fitToTabs then resizes once from the event loop.
 * That stops for good once the person has chosen a height. The tag stored on each tab ties
 * together tab_, the lookups and the page contents.
 */
#include "ui/settings/SettingsWindow.hpp"

#include <algorithm>
#include <memory>

#include "platform/FileReveal.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "app/AppModel.hpp"
#include "app/HistoryOperations.hpp"
#include "app/WorkerHop.hpp"
#include "app/settings/SettingsPanels.hpp"
#include "app/settings/SettingsWindowPresenter.hpp"
#include "ui/ScreenFit.hpp"
#include "ui/settings/FeedSetupWidget.hpp"
#include "ui/settings/SettingsRowsWidget.hpp"
#include "ui/settings/SettingsStyle.hpp"

namespace zorvimate {

namespace {

using Tone = SettingsStyle::Tone;
QString q(const std::string& text) { return QString::fromStdString(text); }

QFrame* divider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

// The tabs are filled before any listener is attached, and the closing updateFrame gives the first
// tab its banner and footer. The rows widgets keep references to hooks_ and actions_, so they must
// be given these members and not the constructor's own parameters.
SettingsWindow::SettingsWindow(AppModel& model, SettingsWindowHooks hooks, QWidget* parent)
    : QWidget(parent), model_(model), hooks_(std::move(hooks)), actions_(model) {
    setObjectName("settingsWindow");
    setWindowTitle(q(model.product().name + " Settings"));
    // The width the tabs are laid out for; the person may widen or narrow it,
    // and the height is the tallest tab's (fitToTabs).
    resize(620, 480);
    setMinimumWidth(480);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // The banner and the footer frame every tab; one of each moves to the tab shown.
    banner_ = new QWidget;
    banner_->setObjectName("banner");
    // A plain widget paints its palette's window colour only with this set; without it the tint
    // from updateFrame would not show.
    banner_->setAutoFillBackground(true);
    auto* bh = new QHBoxLayout(banner_);
    bh->setContentsMargins(20, 10, 20, 10);
    bannerIcon_ = new QLabel;
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    bannerHeadline_ = SettingsStyle::callout("", Tone::normal, true);
    bannerHeadline_->setObjectName("bannerHeadline");
    bannerHint_ = SettingsStyle::caption("");
    bannerHint_->setObjectName("bannerHint");
    lines->addWidget(bannerHeadline_);
    lines->addWidget(bannerHint_);
    bannerButton_ = new QPushButton;
    bannerButton_->setObjectName("bannerButton");
    bh->addWidget(bannerIcon_, 0, Qt::AlignTop);
    bh->addLayout(lines, 1);
    bh->addWidget(bannerButton_, 0, Qt::AlignTop);

    footer_ = new QWidget;
    auto* fh = new QHBoxLayout(footer_);
    fh->setContentsMargins(20, 8, 20, 8);
    fh->setSpacing(8);
    footerSymbol_ = new QLabel;
    footerSymbol_->setObjectName("footerSymbol");
    footerText_ = new QLabel;
    footerText_->setObjectName("footerText");
    whatsNew_ = new QPushButton(QString::fromUtf8("What\u2019s new"));
    whatsNew_->setObjectName("whatsNew");
    // Drawn as a link: it leads to a place in the help, it does not act.
    whatsNew_->setCursor(Qt::PointingHandCursor);
    whatsNew_->setStyleSheet("QPushButton { border: none; padding: 0px; background: transparent; color: palette(link); }"
                             "QPushButton:focus { border-bottom: 1px dotted palette(link); }");
    QFont linkFont = whatsNew_->font();
    linkFont.setUnderline(true);
    whatsNew_->setFont(linkFont);
    quit_ = new QPushButton(q("Quit " + model.product().name + "\u2026"));
    quit_->setObjectName("quit");
    quit_->hide();
    auto* help = new QPushButton("Help");
    help->setObjectName("help");
    syncNow_ = new QPushButton("Sync now");
    syncNow_->setObjectName("syncNow");
    fh->addWidget(footerSymbol_);
    fh->addWidget(footerText_);
    fh->addWidget(whatsNew_);
    fh->addStretch(1);
    fh->addWidget(quit_);
    fh->addWidget(help);
    fh->addWidget(syncNow_);
    connect(quit_, &QPushButton::clicked, this, [this] {
        if (hooks_.confirmQuit) hooks_.confirmQuit();
    });
    connect(whatsNew_, &QPushButton::clicked, this, [this] { model_.openHelp("whats-new"); });
    connect(help, &QPushButton::clicked, this, [this] { model_.openHelp(""); });
    connect(syncNow_, &QPushButton::clicked, this, [this] { model_.syncNow(); });
    // The status is read at the click, not when the banner was drawn, so the button acts on the
    // current problem. It is a copy, which keeps the fix intact if performing it changes the
    // model's status. Without a fix the button opens the log.
    connect(bannerButton_, &QPushButton::clicked, this, [this] {
        const SyncStatus status = model_.status.get();
        if (status.fix) {
            model_.perform(*status.fix);
        } else {
            openLog();
        }
    });

    tabs_ = new QTabWidget;
    outer->addWidget(tabs_);
    const Product product = model.product();
    const auto rowsFor = [&](std::set<SettingGroup> groups) {
        auto* rows = new SettingsRowsWidget(model_, actions_, hooks_, std::move(groups));
        // Rows that come or go on a tab not shown change the tallest tab too.
        rows->onRebuilt([this] {
            // The same two conditions as in eventFilter: layout work done by a fit must not ask
            // for another one, and a window sized by the person is left alone.
            if (!fitting_ && !personSized()) scheduleFit();
        });
        return rows;
    };
    // The tag decides what a tab holds. A tag without a branch here still gives a tab, but an
    // empty one.
    for (const SettingsTab& tab : SettingsWindowPresenter::tabs(product.feed)) {
        auto* content = new QWidget;
        auto* v = new QVBoxLayout(content);
        SettingsRowsWidget* rows = nullptr;
        if (tab.tag == "general") {
            rows = rowsFor({SettingGroup::startup});
            v->addWidget(rows);
            v->addWidget(aboutPanel());
        } else if (tab.tag == "feed") {
            // feed_ is set only when the list of tabs includes the feed tab, so its users have to
            // check it for null.
            feed_ = new FeedSetupWidget(actions_);
            v->addWidget(feed_);
        } else if (tab.tag == "sync") {
            rows = rowsFor({SettingGroup::sync});
            v->addWidget(rows);
        } else if (tab.tag == "events") {
            rows = rowsFor({SettingGroup::calendar});
            v->addWidget(rows);
        } else if (tab.tag == "notifications") {
            rows = rowsFor({SettingGroup::notifications, SettingGroup::alerts});
            v->addWidget(rows);
        } else if (tab.tag == "history") {
            v->addWidget(historyPanel());
            rows = rowsFor({SettingGroup::diagnostics});
            v->addWidget(rows);
            v->addWidget(logPanel());
        }
        // Takes up the spare height, so that a short tab keeps its boxes at the top instead of
        // spreading them out.
        v->addStretch(1);
        // Must come before addTab: the count is then the index the new tab is about to get. With
        // two tabs present, the rows are stored under 2 and addTab returns 2.
        rowsByTab_[tabs_->count()] = rows;
        const int index = tabs_->addTab(page(content), QIcon::fromTheme(q(tab.icon)), q(tab.label));
        // Tabs are looked up by this tag, so neither their order nor their label matters to
        // tabIndex.
        tabs_->tabBar()->setTabData(index, q(tab.tag));
    }
    // Connected once all tabs are in, because adding the first one already makes it current and
    // would call updateFrame while the tabs are still being built.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        tab_ = tabs_->tabBar()->tabData(index).toString().toStdString();
        updateFrame();
        scheduleFit();
    });

    QPointer<SettingsWindow> self(this);
    // Each listener holds a share of this flag next to the guarded pointer. The flag turns false
    // at the start of the destructor, before the members go, and the pointer clears only after
    // that.
    const auto alive = alive_;
    model.settingsFocus.listen([self, alive](const std::optional<std::string>& focus) {
        if (!*alive || !self) return;
        const auto tab = SettingsWindowPresenter::tabForFocus(focus);
        if (!tab) return;
        self->selectTab(*tab);
        // Consumed from the loop, so every listener of this change sees it first.
        self->model_.ports().dispatcher.postToMain([self, alive] {
            if (*alive && self) self->model_.settingsFocus.set(std::nullopt);
        });
    });
    // Takes any type because the five values listened to below differ. What it is passed is
    // ignored, since updateFrame reads everything it shows from the model.
    const auto frame = [self, alive](const auto&) {
        if (*alive && self) self->updateFrame();
    };
    model.status.listen(frame);
    model.syncing.listen(frame);
    model.syncProgress.listen(frame);
    model.syncSummary.listen(frame);
    model.updateNote.listen(frame);
    // The buttons in the history box depend on the settings and on the sign-in state, so the box
    // is filled again with every new version.
    model.settingsVersion.listen([self, alive](const int&) {
        if (!*alive || !self) return;
        self->updateHistory();
        // A new keyring reading: the feed section fills what it held back.
        if (self->feed_) self->feed_->presenter().keyringRead();
    });
    // Whether the panel icon is shown decides if the footer offers Quit, so a change of the icon
    // has to redraw the frame.
    if (hooks_.panelIconChanges) {
        hooks_.panelIconChanges([self, alive] {
            if (*alive && self) self->updateFrame();
        });
    }
    updateFrame();
}

// Turns the listeners and posted calls that still hold a share of the flag into no-ops.
SettingsWindow::~SettingsWindow() { *alive_ = false; }

std::string SettingsWindow::tab() const { return tab_; }

// Gives -1 for an unknown tag, which the callers test before using it as an index.
int SettingsWindow::tabIndex(const std::string& tag) const {
    const QString wanted = QString::fromStdString(tag);
    for (int i = 0; i < tabs_->count(); ++i) {
        if (tabs_->tabBar()->tabData(i).toString() == wanted) return i;
    }
    return -1;
}

// The tab widget signals only a real change of tab. Setting tab_ and the frame here as well covers
// the tab that is already current, where the currentChanged handler does not run.
void SettingsWindow::selectTab(const std::string& tag) {
    if (const int index = tabIndex(tag); index >= 0) tabs_->setCurrentIndex(index);
    tab_ = tag;
    updateFrame();
}

QScrollArea* SettingsWindow::scrollArea(const std::string& tag) const {
    const int index = tabIndex(tag);
    return index < 0 ? nullptr : scrollAreaAt(index);
}

// A fit asked for while the window is hidden ends without effect, so showing it asks again. The
// frame is refreshed too, because the quit button depends on hooks that are only read in
// updateFrame.
void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateFrame();
    scheduleFit();
}

// Watches the content widgets on which page() installs it. Layout requests sent by the fit itself
// are skipped, otherwise each fit would schedule the next. The event is passed on in every case,
// so the content still gets laid out.
bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    // Any tab's content that grows or shrinks may change the tallest tab.
    if (event->type() == QEvent::LayoutRequest && !fitting_ && !personSized()) {
        for (int i = 0; i < tabs_->count(); ++i) {
            const QScrollArea* scroll = scrollAreaAt(i);
            if (scroll && scroll->widget() == watched) scheduleFit();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::scheduleFit() {
    // From the loop: the page just shown is laid out only once its own
    // events have run.
    if (fitPending_) return;
    fitPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the fit, so a request that arrives during or after it can queue a new
        // one. Several requests before the timer fires lead to a single fit.
        fitPending_ = false;
        fitToTabs();
    });
}

// Once true, it stays true. If the last fit gave 560 and the person drags the window to 700, the
// next call notices, and dragging back to 560 does not turn fitting on again. A negative
// fittedHeight_ means there is no fit to compare with, and a change of width alone does not count.
bool SettingsWindow::personSized() {
    // A height other than the one the last fit gave is the person's doing.
    if (fittedHeight_ >= 0 && height() != fittedHeight_) personSized_ = true;
    return personSized_;
}

// Finds the area that page() placed directly in the tab's page. Searching only direct children
// keeps a scroll area deeper inside the content from being taken for it. Null for an index without
// a page.
QScrollArea* SettingsWindow::scrollAreaAt(int index) const {
    QWidget* page = tabs_->widget(index);
    return page ? page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Leaves the window alone unless it is visible and the current tab has a scroll area with content,
// as that area provides the width and the surrounding height for the measurement.
void SettingsWindow::fitToTabs() {
    QScrollArea* shown = scrollArea(tab_);
    if (!shown || !shown->widget() || !isVisible()) return;
    // A maximized or full-screen window keeps the size the person gave it:
    // a resize would take it out of that state.
    if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) return;
    if (personSized()) return;
    // The layouts settled here are the fit's own doing, not content changing.
    fitting_ = true;
    // Delivers the waiting layout requests now, so that the size hints below describe the current
    // content. The flag around it keeps eventFilter and the rows' callback from scheduling another
    // fit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    fitting_ = false;
    // Only the tab shown is laid out at the window's width; the others are
    // measured at the same width, which is theirs once shown.
    const int contentWidth = shown->width();
    int tallest = 0;
    for (int i = 0; i < tabs_->count(); ++i) {
        const QScrollArea* scroll = scrollAreaAt(i);
        if (!scroll || !scroll->widget()) continue;
        const QWidget* content = scroll->widget();
        // Wrapped text gets taller as it gets narrower, so content with such text is asked for its
        // height at this width, and the rest for its plain hint. The minimum is a floor: a minimum
        // of 200 and 430 at this width count as 430.
        tallest = std::max({tallest, content->minimumSizeHint().height(),
                            content->hasHeightForWidth() ? content->heightForWidth(contentWidth)
                                                         : content->sizeHint().height()});
    }
    // Everything around the content (tab bar, banner, footer) keeps its height.
    const int wanted = std::min(height() - shown->height() + tallest, roomFor(*this).height());
    // In a window 480 high whose scroll area takes 400, the other 80 belong to the frame. A
    // tallest tab of 520 then asks for 600; if the screen has room for only 560, the window gets
    // 560 and the area scrolls.
    resize(width(), wanted);
    // Read back instead of storing the wanted height, because the window's minimum size can make
    // the result differ. The difference would otherwise look to personSized like a change by the
    // person and end the fitting.
    fittedHeight_ = height();
    const QScreen* screen = this->screen();
    if (!screen) return;
    // A window that grew past the bottom of the area moves up (where the
    // desktop lets a program place its windows).
    const QRect area = usableArea(*screen);
    // The comparison includes the window's frame, because the title bar and borders need room on
    // the screen too.
    const QMargins frame = windowFrame(*this);
    const int outerHeight = height() + frame.top() + frame.bottom();
    const QRect framed = frameGeometry();
    if (framed.top() < area.top() || framed.top() + outerHeight > area.bottom() + 1) {
        // QRect::bottom() is one less than top plus height, hence the added 1. In an area from 0
        // to 999, a window 640 high at 500 would end at 1140, so it moves up to 360. One taller
        // than the area is put at its top, which keeps the title bar in reach. The horizontal
        // position stays.
        move(framed.x(), std::max(area.top(), area.bottom() + 1 - outerHeight));
    }
}

// Null for an unknown tag and also for a tab built without setting rows, such as the feed tab.
SettingsRowsWidget* SettingsWindow::rows(const std::string& tag) const {
    const int index = tabIndex(tag);
    return index < 0 ? nullptr : rowsByTab_[index];
}

// Wraps a tab's content in a scroll area with a line below it. updateFrame later puts the banner
// first and the footer last in this same layout, giving banner, scroll area, line, footer. It
// casts the page's layout to QVBoxLayout, so the type must not change here alone.
QWidget* SettingsWindow::page(QWidget* content) {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The controls inside take the keyboard focus, and the area scrolls to
    // each; the area itself would only be an extra stop between them.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(content);
    // A tab's content that grows or shrinks (a result line, a switch's rows)
    // takes the window along, as long as the person has not sized it.
    content->installEventFilter(this);
    // The only part that stretches: extra window height goes to the content, while banner and
    // footer keep theirs.
    v->addWidget(scroll, 1);
    v->addWidget(divider());
    return page;
}

// Safe to call repeatedly: everything is computed again from the model and the hooks, and the
// banner and footer move only when the page has changed.
void SettingsWindow::updateFrame() {
    auto* page = tabs_->currentWidget();
    if (page) {
        auto* v = static_cast<QVBoxLayout*>(page->layout());
        if (banner_->parentWidget() != page) {
            // Adding a widget to another page's layout also takes it out of the old one, so no
            // separate removal is needed. Index 0 puts the banner above the scroll area, and the
            // footer goes after the line.
            v->insertWidget(0, banner_);
            v->addWidget(footer_);
            // The banner sits above the form, so its button comes before the
            // form in the keyboard order too; the footer closes it.
            QWidget::setTabOrder(tabs_->tabBar(), bannerButton_);
        }
    }
    const SyncStatus status = model_.status.get();
    const std::string name = model_.product().name;
    const Banner banner = SettingsWindowPresenter::banner(status, tab_, name,
                                                          [this](const Fix& fix) { return model_.fixTitle(fix); });
    banner_->setVisible(banner.shown);
    QPalette palette = banner_->palette();
    QColor background = SettingsStyle::color(banner.settingUp ? Tone::accent : Tone::red);
    // A faint tint over the background, so the text keeps its normal colour in both a light and a
    // dark scheme.
    background.setAlphaF(banner.settingUp ? 0.08 : 0.1);
    palette.setColor(QPalette::Window, background);
    banner_->setPalette(palette);
    bannerIcon_->setPixmap(style()
                               ->standardIcon(banner.settingUp ? QStyle::SP_MessageBoxInformation
                                                               : QStyle::SP_MessageBoxWarning)
                               .pixmap(20, 20));
    bannerHeadline_->setText(q(banner.headline));
    bannerHint_->setText(q(banner.hint));
    // A banner may come without a button. The text is set only when there is one, as the optional
    // must not be read otherwise.
    bannerButton_->setVisible(banner.button.has_value());
    if (banner.button) bannerButton_->setText(q(banner.button->title));

    const Footer footer = SettingsWindowPresenter::footer(model_.syncing.get(), model_.syncProgress.get(), status,
                                                          model_.syncSummary.get(), model_.updateNote.get());
    footerText_->setText(q(footer.text));
    // While a sync runs, the text turns bold and green and the symbol goes away. Both properties
    // are set on every call, so the normal look returns when it ends.
    const bool syncing = footer.state == Footer::State::syncing;
    QFont footerFont = footerText_->font();
    footerFont.setBold(syncing);
    footerText_->setFont(footerFont);
    QPalette fp = footerText_->palette();
    fp.setColor(QPalette::WindowText, SettingsStyle::color(syncing ? Tone::green : Tone::secondary));
    footerText_->setPalette(fp);
    footerSymbol_->setVisible(!syncing);
    if (!syncing) {
        using Symbol = SettingsStyle::Symbol;
        // Any state other than notSetUp and notSyncing shows the tick here, because syncing has
        // already been ruled out. The tone below follows from the symbol, so shape and colour
        // cannot disagree.
        const Symbol symbol = footer.state == Footer::State::notSetUp     ? Symbol::notSetUp
                              : footer.state == Footer::State::notSyncing ? Symbol::problem
                                                                          : Symbol::inStep;
        const Tone tone = symbol == Symbol::notSetUp ? Tone::secondary
                          : symbol == Symbol::problem ? Tone::red
                                                      : Tone::green;
        // A pixmap does not tell which symbol it shows, so the choice is also kept as a number on
        // the label.
        footerSymbol_->setProperty("symbol", static_cast<int>(symbol));
        // Drawn at the height of the footer's font and at the screen's pixel ratio, so it matches
        // the text and stays sharp on a scaled display.
        footerSymbol_->setPixmap(SettingsStyle::symbol(symbol, SettingsStyle::color(tone),
                                                       footerText_->fontMetrics().height(), devicePixelRatioF()));
    }
    // Quit is offered only when there is a hook to confirm it and no panel icon is shown. A
    // missing panelIconShown hook counts as no icon, so the button then appears.
    quit_->setVisible(hooks_.confirmQuit && !(hooks_.panelIconShown && hooks_.panelIconShown()));
    whatsNew_->setVisible(footer.showWhatsNew);
    whatsNew_->setToolTip(q(model_.updateNote.get()));
    syncNow_->setEnabled(footer.syncNowEnabled);
}

QWidget* SettingsWindow::aboutPanel() {
    const Product product = model_.product();
    auto* box = new QGroupBox("About");
    auto* v = new QVBoxLayout(box);
    auto* first = new QHBoxLayout;
    first->addWidget(new QLabel(q(SettingsPanels::aboutTitle(product))));
    first->addStretch(1);
    auto* version = SettingsStyle::caption(
        SettingsPanels::versionLine(model_.ports().build.shortVersion, model_.ports().build.buildNumber),
        Tone::secondary, true);
    // Captions wrap by default; here that could break the version over several lines beside the
    // title.
    version->setWordWrap(false);
    first->addWidget(version);
    v->addLayout(first);
    if (hooks_.availableUpdate) {
        if (const auto update = hooks_.availableUpdate()) {
            auto* row = new QHBoxLayout;
            row->addWidget(SettingsStyle::callout(SettingsPanels::updateLine(update->first, update->second)), 1);
            auto* button = new QPushButton(QString::fromUtf8("Update\u2026"));
            connect(button, &QPushButton::clicked, this, [this] {
                if (hooks_.checkForUpdatesNow) hooks_.checkForUpdatesNow();
            });
            row->addWidget(button);
            v->addLayout(row);
        }
    }
    QStringList links;
    for (const auto& link : SettingsPanels::links(product)) {
        // The label reads its text as HTML, so both parts are escaped: an "&" in an address
        // becomes "&amp;". Passing both to one arg call fills them in a single pass, so a "%2"
        // within the address is not mistaken for the second placeholder.
        links << QString("<a href=\"%1\">%2</a>").arg(q(link.address).toHtmlEscaped(), q(link.text).toHtmlEscaped());
    }
    auto* row = new QLabel(links.join("&nbsp;&nbsp;&nbsp;&nbsp;"));
    row->setTextFormat(Qt::RichText);
    // The label does not open links on its own; it only reports the click, and the address goes
    // through the same opener as the log file.
    connect(row, &QLabel::linkActivated, this,
            [this](const QString& address) { model_.ports().urlOpener.open(address.toStdString()); });
    v->addWidget(row);
    return box;
}

QWidget* SettingsWindow::historyPanel() {
    auto* box = new QGroupBox("History");
    // Set before updateHistory is called, which returns at once without this layout. The same
    // check covers a settings change in a window that has no history tab.
    historyRows_ = new QVBoxLayout(box);
    updateHistory();
    return box;
}

// Empties the box and builds it again, the message line included. Afterwards historyMessage_
// points to a new, hidden label, so a message from an earlier save disappears with the refresh.
void SettingsWindow::updateHistory() {
    if (!historyRows_) return;
    SettingsStyle::clear(historyRows_);
    auto history = model_.history();
    auto* first = new QHBoxLayout;
    first->addWidget(new QLabel(q(history.historySummary())), 1);
    auto* save = new QPushButton(QString::fromUtf8("Save a copy\u2026"));
    QPointer<SettingsWindow> self(this);
    connect(save, &QPushButton::clicked, this, [this, self] {
        // The answer may arrive after the window has closed or the box has been rebuilt. It
        // therefore checks the guarded pointer and looks up historyMessage_ only then, which finds
        // the current label and not one already deleted. Empty text hides the line.
        model_.history().saveHistoryCopy([self](std::string text) {
            if (!self) return;
            self->historyMessage_->setText(q(text));
            self->historyMessage_->setVisible(!text.empty());
        });
    });
    first->addWidget(save);
    historyRows_->addLayout(first);
    auto* buttons = new QHBoxLayout;
    const auto settings = model_.settings().all();
    // A negative count is raised to 0 before the conversion, since -1 as an unsigned size would
    // become a huge number.
    const auto count = static_cast<std::size_t>(std::max(0, history.historyCount()));
    for (const auto& provider : Providers::cloud()) {
        auto* button = new QPushButton(q(SettingsPanels::putBackTitle(provider)));
        button->setEnabled(SettingsPanels::putBackEnabled(count, actions_.isSignedIn(provider), settings, provider));
        // The id is copied into the handler because provider is only a reference inside this loop.
        connect(button, &QPushButton::clicked, this, [this, id = provider.id] {
            if (hooks_.openPutBack) hooks_.openPutBack(id);
        });
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    historyRows_->addLayout(buttons);
    historyRows_->addWidget(SettingsStyle::caption(SettingsPanels::historyExplanation(model_.product())));
    historyMessage_ = SettingsStyle::caption("", Tone::secondary, true);
    historyMessage_->hide();
    historyRows_->addWidget(historyMessage_);
}

QWidget* SettingsWindow::logPanel() {
    auto* box = new QGroupBox("Log and data");
    auto* v = new QVBoxLayout(box);
    auto* row = new QHBoxLayout;
    auto* log = new QPushButton("Open log");
    auto* folder = new QPushButton("Show data folder");
    auto* test = new QPushButton(q(SettingsPanels::keyringTestTitle()));
    test->setObjectName("testKeyring");
    row->addWidget(log);
    row->addWidget(folder);
    row->addStretch(1);
    row->addWidget(test);
    v->addLayout(row);
    // Hidden until the first test, so the empty line takes no space in the box. The text can be
    // selected for copying.
    keyringResult_ = SettingsStyle::caption("", Tone::normal, true);
    keyringResult_->setObjectName("keyringResult");
    keyringResult_->hide();
    v->addWidget(keyringResult_);
    v->addWidget(SettingsStyle::caption(SettingsPanels::dataFolderLine(model_.paths().root().string()),
                                        Tone::secondary, true));
    connect(log, &QPushButton::clicked, this, [this] { openLog(); });
    connect(folder, &QPushButton::clicked, this, [this] { showDataFolder(); });
    connect(test, &QPushButton::clicked, this, [this, test] {
        // Only on request: it writes and deletes an item in the person's
        // keyring. On the worker: the keyring may ask for a password first,
        // and the windows and the panel go on answering meanwhile.
        test->setEnabled(false);
        keyringResult_->setText(q(SettingsPanels::keyringTestRunning()));
        keyringResult_->show();
        // The callback holds guarded pointers to the two widgets and not the window, so an answer
        // that comes after closing touches nothing. The button stays disabled until then, which
        // keeps a second test from being started on top of the first.
        actions_.testKeyring(
            [button = QPointer<QPushButton>(test), line = QPointer<QLabel>(keyringResult_)](std::string report) {
                if (line) line->setText(q(report));
                if (button) button->setEnabled(true);
            });
    });
    return box;
}

// Used by both the banner and the log box. An action set on the model takes precedence; otherwise
// the path is turned into a file URL and handed to the opener.
void SettingsWindow::openLog() {
    if (model_.openLogAction) {
        model_.openLogAction();
        return;
    }
    model_.ports().urlOpener.open(QUrl::fromLocalFile(q(model_.paths().logFile().string())).toString().toStdString());
}

void SettingsWindow::showDataFolder() { revealInFileManager(model_.paths().root(), model_.ports().urlOpener); }

}  // namespace zorvimate
