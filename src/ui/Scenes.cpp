#include "ui/Scenes.hpp"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/ScreenFit.hpp"
#include "ui/WindowRaise.hpp"

namespace zorvimate {

namespace {

std::unique_ptr<QWidget> placeholder(const char* what) {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* label = new QLabel(QString("The %1 window is not available in this build.").arg(what));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return window;
}

// Tells of each close of the window it watches that really closed it: a
// close request the window turned down leaves it shown, so what counts is
// the hiding that follows the request. Minimising hides the window too, but
// as news from the desktop (a spontaneous event) while the window stays
// visible to Qt; that is no close, even right after a turned-down request.
class CloseWatch final : public QObject {
public:
    CloseWatch(QWidget& window, std::function<void()> closed)
        : QObject(&window), window_(window), closed_(std::move(closed)) {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::Close:
                closing_ = true;
                // An accepted close hides the window before the loop runs
                // again; one turned down leaves no request behind.
                QMetaObject::invokeMethod(this, [this] { closing_ = false; }, Qt::QueuedConnection);
                break;
            case QEvent::Show: closing_ = false; break;
            case QEvent::Hide:
                if (event->spontaneous() || window_.isVisible()) break;
                if (closing_ && closed_) closed_();
                closing_ = false;
                break;
            default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& window_;
    std::function<void()> closed_;
    bool closing_ = false;
};

}  // namespace

Scenes::Scenes(Dispatcher& dispatcher, SceneFactory factory)
    : dispatcher_(dispatcher), factory_(std::move(factory)) {}

Scenes::~Scenes() = default;

QWidget& Scenes::window(std::unique_ptr<QWidget>& slot, const std::function<std::unique_ptr<QWidget>()>& make,
                        const char* name, const char* title, QSize size) {
    if (slot) return *slot;
    slot = make ? make() : placeholder(name);
    slot->setObjectName(name);
    // The settings window names itself after its tab; the other two carry fixed titles.
    if (title) slot->setWindowTitle(title);
    // The first opening fits the window to the screen: a default size larger
    // than a small or scaled screen gives way.
    fitToScreen(*slot, size);
    return *slot;
}

void Scenes::open(QWidget& window, const std::string& raiseTitle, std::initializer_list<double> raiseAfter) {
    raiseAndActivate(window);
    for (const double seconds : raiseAfter) {
        (void)dispatcher_.afterOnMain(seconds, [raiseTitle] { bringWindowToFront(raiseTitle); });
    }
}

void Scenes::openSettings() {
    const bool made = settings_ != nullptr;
    auto& settings = window(settings_, factory_.settings, "settings",
                            factory_.settings ? nullptr : "Zorvimate Settings", QSize());
    if (!made) {
        new CloseWatch(settings, [this] {
            if (settingsClosed_) settingsClosed_();
        });
    }
    open(settings, "Settings", {0.05, 0.3, 0.9});
}

void Scenes::openLog() { open(window(log_, factory_.log, "log", "Zorvimate Log", {760, 520}), "Log", {0.05, 0.3}); }

void Scenes::openHelp() {
    open(window(help_, factory_.help, "help", "Zorvimate Help", {880, 640}), "Help", {0.05, 0.3});
}

QWidget* Scenes::existing(const std::string& name) const {
    if (name == "settings") return settings_.get();
    if (name == "log") return log_.get();
    if (name == "help") return help_.get();
    return nullptr;
}

}  // namespace zorvimate
