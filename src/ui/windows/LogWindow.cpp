/*
 * Shows the tail of a log file in a read-only text view and keeps it current while the window
 * exists. The constructor loads the text once, then arm() starts a chain of delayed calls on the
 * main thread: each runs refresh() and arms the next. A refresh replaces the text only when the
 * tail's reload() returns true, then either scrolls to the end or restores the old position,
 * depending on the follow box.
 */
#include "ui/windows/LogWindow.hpp"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/windows/CloseKey.hpp"

namespace zorvimate {

LogWindow::LogWindow(std::filesystem::path logFile, Dispatcher& dispatcher,
                     std::function<void(const std::string&)> reveal, QWidget* parent)
    : QWidget(parent),
      tail_(std::move(logFile)),
      dispatcher_(dispatcher),
      reveal_(std::move(reveal)),
      text_(new QPlainTextEdit(this)),
      follow_(new QCheckBox("Follow new lines", this)) {
    // On a screen with less room the minimum gives way when the window is
    // fitted to it; the text scrolls and the buttons stay below it.
    setMinimumSize(620, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(11);
    text_->setFont(mono);
    text_->document()->setDocumentMargin(10);
    layout->addWidget(text_, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(12, 8, 12, 8);
    follow_->setChecked(true);
    tools->addWidget(follow_);
    tools->addStretch(1);
    auto* copy = new QPushButton("Copy all", this);
    auto* show = new QPushButton("Show file", this);
    tools->addWidget(copy);
    tools->addWidget(show);
    layout->addLayout(tools);

    connect(copy, &QPushButton::clicked, this, &LogWindow::copyAll);
    connect(show, &QPushButton::clicked, this, [this] { reveal_(tail_.file().string()); });
    closeOnCloseKey(*this);

    // The first showing loads and scrolls to the end whatever the file holds.
    tail_.reload();
    text_->setPlainText(QString::fromStdString(tail_.shown()));
    scrollToEnd();
    arm();
}

// Both pending callbacks capture this, so they are cancelled before the members they use go away.
LogWindow::~LogWindow() {
    if (timer_) timer_->cancel();
    if (scroll_) scroll_->cancel();
}

// The next call is scheduled only after refresh() returns, so refreshes never overlap, and timer_
// holds the newest handle for the destructor.
void LogWindow::arm() {
    timer_ = dispatcher_.afterOnMain(refreshSeconds, [this] {
        refresh();
        arm();
    });
}

void LogWindow::refresh() {
    if (!tail_.reload()) return;
    // Keep the view where the person left it unless following.
    QScrollBar* bar = text_->verticalScrollBar();
    // Read before setPlainText, which replaces the whole document and loses the scroll position.
    const int kept = bar->value();
    text_->setPlainText(QString::fromStdString(tail_.shown()));
    if (follow_->isChecked()) {
        scrollToEnd();
    } else {
        bar->setValue(kept);
    }
}

// Cancelling the earlier request leaves at most one scroll pending. The maximum is read when the
// callback runs, not when it is scheduled, so it reflects the text laid out by then.
void LogWindow::scrollToEnd() {
    if (scroll_) scroll_->cancel();
    scroll_ = dispatcher_.afterOnMain(scrollDelaySeconds, [this] {
        QScrollBar* bar = text_->verticalScrollBar();
        bar->setValue(bar->maximum());
    });
}

void LogWindow::copyAll() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // Takes text() from the tail, not the shown() string that fills the view.
    clipboard->setText(QString::fromStdString(tail_.text()));
}

}  // namespace zorvimate
