// GIO first: Qt's `signals` keyword would break its headers.
#include <gio/gio.h>

#include "LocalPaths.h"

#include <QByteArray>

#include <memory>

namespace kavo {

namespace {

// The size check comes first so that a text shorter than the prefix is refused; "FILE:" matches
// "file:" because URI schemes ignore case.
bool startsWithCaseless(const QByteArray& text, const char* prefix) {
    return text.size() >= qsizetype(qstrlen(prefix)) && qstrnicmp(text.constData(), prefix, qstrlen(prefix)) == 0;
}

}  // namespace

std::optional<std::filesystem::path> localPathForUri(const QString& uri) {
    const QByteArray text = uri.toUtf8();
    if (startsWithCaseless(text, "file:")) {
        QByteArray rest = text.mid(5);
        if (rest.startsWith("//")) {
            // For "//server/srv/a.zip" the search from index 2 finds the slash at 8, so the host
            // is the 6 bytes "server". Without a further slash the host runs to the end and no
            // path is left.
            const qsizetype slash = rest.indexOf('/', 2);
            const QByteArray host = rest.mid(2, slash < 0 ? -1 : slash - 2);
            if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0) {
                return std::nullopt;  // a file on another machine
            }
            rest = slash < 0 ? QByteArray() : rest.mid(slash);
        }
        // Query and fragment are cut before decoding, so an encoded "%23" survives as a "#" in the
        // name.
        if (const qsizetype cut = rest.indexOf('#'); cut >= 0) rest.truncate(cut);
        if (const qsizetype cut = rest.indexOf('?'); cut >= 0) rest.truncate(cut);
        const QByteArray path = QByteArray::fromPercentEncoding(rest);
        // Checked after decoding, since "%00" only becomes a NUL byte there and would end the name
        // early in C calls.
        if (!path.startsWith('/') || path.contains('\0')) {
            return std::nullopt;
        }
        return std::filesystem::path(path.toStdString());
    }
    std::unique_ptr<GFile, decltype(&g_object_unref)> file(g_file_new_for_uri(text.constData()), g_object_unref);
    // g_file_get_path returns a newly allocated string, or null when GIO has no local path; hence
    // g_free as deleter.
    std::unique_ptr<char, decltype(&g_free)> path(g_file_get_path(file.get()), g_free);
    if (!path) {
        return std::nullopt;
    }
    return std::filesystem::path(path.get());
}

}  // namespace kavo
