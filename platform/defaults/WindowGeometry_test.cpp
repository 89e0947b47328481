/*
 * Checks that window frames survive the trip through the settings file as base64 text, each under
 * its own name, and that a stored value which cannot be a frame is reported as none.
 */
#include "platform/defaults/WindowGeometry.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace platform {
namespace {

TEST(WindowGeometry, AFrameComesBackFromTheFileByItsNameOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.ini");
    QByteArray frame;
    // Every byte value occurs once, including zero and bytes that are not valid text on their own.
    for (int b = 0; b < 256; ++b)
        frame.append(char(b));
    {
        UserDefaults writer(path, {});
        EXPECT_FALSE(restoreGeometry(writer, "Settings"));
        saveGeometry(writer, "Settings", frame);
        saveGeometry(writer, "Other", QByteArray("other"));
    }
    UserDefaults reader(path, {});
    EXPECT_EQ(restoreGeometry(reader, "Settings"), frame);
    EXPECT_EQ(restoreGeometry(reader, "Other"), QByteArray("other"));
    EXPECT_FALSE(restoreGeometry(reader, "About"));
}

TEST(WindowGeometry, AStoredValueThatIsNoFrameIsNone) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("settings.ini"), {});
    // The spaces and the "!" lie outside the base64 alphabet, so strict decoding fails.
    defaults.set("windowGeometry.Settings", std::string("not base64!"));
    EXPECT_FALSE(restoreGeometry(defaults, "Settings"));
    // A number is not a text, so this one is turned down before any decoding.
    defaults.set("windowGeometry.Settings", int64_t{7});
    EXPECT_FALSE(restoreGeometry(defaults, "Settings"));
}

} // namespace
} // namespace platform
