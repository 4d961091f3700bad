#include "ui/DesktopIntegration.hpp"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPixmap>

#include "core/accounts/OAuth.hpp"
#include "core/base/AtomicFile.hpp"
#include "core/base/TextJoin.hpp"
#include "platform/AutostartLoginItem.hpp"

namespace zorvimate {

namespace {

// The sizes desktops look for in the hicolor theme.
constexpr int iconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

std::string pngOfSize(const QImage& image, int size) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "PNG");
    return bytes.toStdString();
}

bool writeIfChanged(const std::filesystem::path& file, const std::string& bytes) {
    // A file larger than what we would write differs from it anyway.
    if (AtomicFile::read(file, bytes.size() + 1) == bytes) return false;
    std::filesystem::create_directories(file.parent_path());
    AtomicFile::write(bytes, file);
    return true;
}

}  // namespace

std::vector<std::string> signInSchemes(const Product& product) {
    // A provider without a client id has no sign-in in this build, so no
    // reply to hand back; and Google's scheme is made from the id, so an
    // empty one would give an empty scheme.
    std::vector<std::string> schemes;
    if (!product.entraClientId.empty()) {
        schemes.push_back(OAuth::microsoft(product.entraClientId, product.bundleId).callbackScheme());
    }
    if (!product.googleClientId.empty()) schemes.push_back(OAuth::google(product.googleClientId).callbackScheme());
    return schemes;
}

std::string windowClass(const Product& product) { return product.name; }

QIcon programIcon() {
    // One picture per size a window is drawn with, so nothing scales a
    // 256-pixel image down to a title bar's 16 itself; on X11 every size goes
    // into each window's icon property, so the largest stays moderate.
    const QImage picture(":/icons/app.png");
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128}) {
        icon.addPixmap(QPixmap::fromImage(picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    }
    return icon;
}

void identifyToDesktop(const Product& product) {
    QApplication::setApplicationName(QString::fromStdString(product.name));
    QApplication::setDesktopFileName(QString::fromStdString(product.bundleId));
    QApplication::setWindowIcon(programIcon());
}

std::string desktopComment(const Product& product) {
    const FeedProvider& feed = product.feed;
    const std::string source =
        feed.serviceName == "QVR+" ? "your " + feed.serviceName + " " + feed.feedNoun : "a calendar feed link";
    return "Copies " + source + " into your Outlook or Google calendar and keeps it up to date";
}

std::string desktopEntryText(const Product& product, const std::filesystem::path& program) {
    std::vector<std::string> mimeTypes;
    for (const auto& scheme : signInSchemes(product)) mimeTypes.push_back("x-scheme-handler/" + scheme);
    const std::string mimeTypeLine = mimeTypes.empty() ? "" : "MimeType=" + joined(mimeTypes, ";") + ";\n";
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" + product.name + "\n"
           "Comment=" + desktopComment(product) + "\n"
           "Exec=" + AutostartLoginItem::execArgument(program.string()) + " %u\n"
           "Icon=" + product.bundleId + "\n"
           "Terminal=false\n"
           "Categories=Office;Calendar;\n"
           + mimeTypeLine +
           "StartupNotify=false\n"
           "StartupWMClass=" + windowClass(product) + "\n";
}

std::vector<std::filesystem::path> installDesktopIntegration(const std::filesystem::path& dataHome,
                                                             const Product& product,
                                                             const std::filesystem::path& program) {
    std::vector<std::filesystem::path> written;
    const auto entry = dataHome / "applications" / (product.bundleId + ".desktop");
    if (writeIfChanged(entry, desktopEntryText(product, program))) written.push_back(entry);
    const QImage icon(":/icons/app.png");
    for (const int size : iconSizes) {
        const auto name = std::to_string(size) + "x" + std::to_string(size);
        const auto file = dataHome / "icons" / "hicolor" / name / "apps" / (product.bundleId + ".png");
        if (writeIfChanged(file, pngOfSize(icon, size))) written.push_back(file);
    }
    return written;
}

}  // namespace zorvimate
