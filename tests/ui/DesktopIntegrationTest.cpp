#include <cstdio>

#include <QImage>

#include <gtest/gtest.h>

#include "support/TempDir.hpp"
#include "ui/DesktopIntegration.hpp"

namespace zorvimate {
namespace {

// desktop-file-validate's verdict on a file: its output, empty when it passes.
std::string validate(const std::filesystem::path& file) {
    const std::string command = "desktop-file-validate '" + file.string() + "' 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        const int status = ::pclose(pipe);
        if (status != 0 && output.empty()) output = "exit status " + std::to_string(status);
    }
    return output;
}

TEST(DesktopIntegrationTest, TheEntryPassesTheValidatorForAwkwardPaths) {
    test::TempDir dir;
    for (const std::string program : {"/usr/bin/zorvimate", "/home/a b/build $x/zor\"vi`mate\\100%"}) {
        SCOPED_TRACE(program);
        const auto file = dir / "com.lumbrix.zorvimate.desktop";
        test::writeFile(file, desktopEntryText(Product::general(), program));
        EXPECT_EQ(validate(file), "");
    }
}

TEST(DesktopIntegrationTest, TheEntryHandlesBothSignInSchemes) {
    const auto product = Product::general();
    const auto text = desktopEntryText(product, "/usr/bin/zorvimate");
    const auto schemes = signInSchemes(product);
    ASSERT_EQ(schemes.size(), 2u);
    EXPECT_EQ(schemes[0], "msauth." + product.bundleId);
    for (const auto& scheme : schemes) {
        EXPECT_NE(text.find("x-scheme-handler/" + scheme + ";"), std::string::npos) << scheme;
    }
    EXPECT_NE(text.find("Exec=\"/usr/bin/zorvimate\" %u\n"), std::string::npos);
    EXPECT_NE(text.find("Icon=" + product.bundleId + "\n"), std::string::npos);
}

TEST(DesktopIntegrationTest, TheEntrysCommentSaysWhatTheProgramDoes) {
    EXPECT_NE(desktopEntryText(Product::general(), "/usr/bin/zorvimate")
                  .find("Comment=Copies a calendar feed link into your Outlook or Google calendar and keeps it up to "
                        "date\n"),
              std::string::npos);
    EXPECT_EQ(desktopComment(Product::crew()),
              "Copies your QVR+ schedule into your Outlook or Google calendar and keeps it up to date");
}

TEST(DesktopIntegrationTest, InstallsOnceAndRepairsWhatChanged) {
    test::TempDir home;
    const auto product = Product::general();
    const auto first = installDesktopIntegration(home.path(), product, "/usr/bin/zorvimate");
    EXPECT_EQ(first.size(), 9u) << "the entry and eight icon sizes";
    const auto icon = home / "icons/hicolor/48x48/apps" / (product.bundleId + ".png");
    EXPECT_EQ(QImage(QString::fromStdString(icon.string())).size(), QSize(48, 48));

    EXPECT_TRUE(installDesktopIntegration(home.path(), product, "/usr/bin/zorvimate").empty());

    const auto moved = installDesktopIntegration(home.path(), product, "/opt/zorvimate/zorvimate");
    EXPECT_EQ(moved, std::vector<std::filesystem::path>{home / "applications" / (product.bundleId + ".desktop")});
    EXPECT_NE(test::readFile(moved[0]).find("/opt/zorvimate/zorvimate"), std::string::npos);
}

}  // namespace
}  // namespace zorvimate
