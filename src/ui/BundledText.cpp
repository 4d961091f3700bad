/*
 * Tries two paths in Qt's compiled-in resources and returns the whole content of the first that
 * opens; an empty file gives an empty string, not absence.
 */
#include "ui/BundledText.hpp"

#include <QFile>

namespace zorvimate {

std::optional<std::string> bundledText(const std::string& fileName, const std::string& subfolder) {
    for (const auto& path : {":/" + fileName, ":/" + subfolder + "/" + fileName}) {
        QFile file(QString::fromStdString(path));
        if (file.open(QIODevice::ReadOnly)) return file.readAll().toStdString();
    }
    return std::nullopt;
}

}  // namespace zorvimate
