#include "app/model/LayoutStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/model/LayoutReader.h"
#include "app/model/UUIDText.h"

namespace velm {

namespace {

QString qPath(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

std::string tr(const char* text, const char* comment) {
    return QCoreApplication::translate("LayoutStore", text, comment).toStdString();
}

std::string withArgs(const std::string& text, const QString& first, const QString& second = {}) {
    QString result = QString::fromStdString(text).arg(first);
    if (!second.isNull()) result = result.arg(second);
    return result.toStdString();
}

// Far more than any layout the application writes (those are kilobytes). A larger file counts as
// one that cannot be read, so it is moved aside whole instead of being read into memory and copied.
constexpr qsizetype kMaxLayoutBytes = qsizetype{64} << 20;

// Opens `path` for reading only when it is a regular file of at most kMaxLayoutBytes; without
// blocking, so a FIFO in its place cannot hang the caller. -1 with errno set otherwise.
int openRegularFile(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxLayoutBytes) {
        const int error = S_ISDIR(info.st_mode) ? EISDIR : S_ISREG(info.st_mode) ? EFBIG : EINVAL;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// The whole file, or none with errno set.
std::optional<QByteArray> readRegularFile(const std::filesystem::path& path) {
    const int fd = openRegularFile(path);
    if (fd < 0) return std::nullopt;
    QByteArray bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            close(fd);
            errno = error;
            return std::nullopt;
        }
        if (n == 0) break;
        bytes.append(chunk, qsizetype(n));
        // A file that grows while it is read.
        if (bytes.size() > kMaxLayoutBytes) {
            close(fd);
            errno = EFBIG;
            return std::nullopt;
        }
    }
    close(fd);
    return bytes;
}

// Whether something named `path` exists that cannot be read as a file. Answers false for nothing
// there at all.
bool isUnreadable(const std::filesystem::path& path) {
    const int fd = openRegularFile(path);
    if (fd >= 0) {
        close(fd);
        return false;
    }
    return errno != ENOENT;
}

std::filesystem::path invalidCopyName(const std::filesystem::path& folder) {
    return folder / ("layout." + UUIDText::random() + ".invalid");
}

// Moves the file out of the way under the copy name; a rename needs no read permission on it.
bool setAside(const std::filesystem::path& file) {
    return std::rename(file.c_str(), invalidCopyName(file.parent_path()).c_str()) == 0;
}

} // namespace

std::filesystem::path LayoutStore::defaultFolder() {
    const std::filesystem::path data =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString();
    return data / "Orvane Velm" / "Workspaces";
}

std::optional<VelmLayout> LayoutStore::load() const {
    const std::filesystem::path path = file();
    const std::optional<QByteArray> bytes = readRegularFile(path);
    if (!bytes) {
        // Something there that cannot be read would be replaced by the next save: move it away
        // first. When that fails too, the save refuses to write.
        if (errno != ENOENT) setAside(path);
        return std::nullopt;
    }
    std::optional<VelmLayout> layout;
    try {
        layout = LayoutReader::sanitize(VelmLayout::fromJson(*bytes));
    } catch (const LayoutDecodingError&) {
    }
    if (!layout) {
        // A copy of what was read; the file itself stays until the next save replaces it.
        QFile copy(qPath(invalidCopyName(folder_)));
        if (copy.open(QIODevice::WriteOnly | QIODevice::NewOnly)) copy.write(*bytes);
    }
    return layout;
}

void LayoutStore::save(const VelmLayout& layout) const {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error)
        throw LayoutSaveError(withArgs(tr("The folder %1 could not be made: %2", "Layout save error"),
                                       qPath(folder_), QString::fromStdString(error.message())));
    QByteArray bytes;
    try {
        bytes = layout.toJson();
    } catch (const LayoutEncodingError& failure) {
        throw LayoutSaveError(withArgs(tr("The layout could not be encoded: %1", "Layout save error"),
                                       QString::fromUtf8(failure.what())));
    }
    const std::filesystem::path path = file();
    if (isUnreadable(path) && !setAside(path))
        throw LayoutSaveError(
            withArgs(tr("%1 cannot be read and could not be moved aside, so it is kept as it is.",
                        "Layout save error; the placeholder is the layout file"),
                     qPath(path)));
    QSaveFile out(qPath(path));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw LayoutSaveError(
            withArgs(tr("%1 could not be written: %2", "Layout save error; the placeholders are "
                                                       "the layout file and the reason"),
                     qPath(path), out.errorString()));
}

} // namespace velm
