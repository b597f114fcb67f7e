#include "CommandURL.h"

#include <QByteArray>
#include <QDir>
#include <QStringDecoder>

namespace kavo {

namespace {

constexpr QStringView kScheme = u"kavo:";

// Percent-decoding of one query name or value. '+' stays '+': the senders escape it as %2B,
// and a path may hold a literal plus. nullopt when the bytes are not UTF-8: a mangled path
// could name another file.
std::optional<QString> decodeComponent(QStringView text) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = utf8(QByteArray::fromPercentEncoding(text.toUtf8()));
    if (utf8.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

std::optional<QString> usablePath(const std::optional<QString>& value) {
    if (!value || !value->startsWith(u'/') || value->contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    return QDir::cleanPath(*value);
}

}  // namespace

bool CommandURL::matches(QStringView text) {
    return text.startsWith(kScheme, Qt::CaseSensitive);
}

std::optional<CommandURL> CommandURL::parse(QStringView text) {
    if (!matches(text)) {
        return std::nullopt;
    }
    QStringView rest = text.mid(kScheme.size());
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
        rest = rest.first(hash);  // the fragment is not read
    }
    QStringView query;
    if (const qsizetype mark = rest.indexOf(u'?'); mark >= 0) {
        query = rest.mid(mark + 1);
        rest = rest.first(mark);
    }

    CommandURL command;
    if (rest.startsWith(u"//")) {
        QStringView authority = rest.mid(2);
        if (const qsizetype slash = authority.indexOf(u'/'); slash >= 0) {
            authority = authority.first(slash);  // the path part is not read
        }
        if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) {
            authority = authority.mid(at + 1);
        }
        if (const qsizetype colon = authority.indexOf(u':'); colon >= 0) {
            authority = authority.first(colon);
        }
        command.host = decodeComponent(authority).value_or(QString());
    }
    if (command.host == u"extract") {
        command.command = Command::Extract;
    } else if (command.host == u"compress") {
        command.command = Command::Compress;
    }

    for (QStringView item : query.tokenize(u'&')) {
        const qsizetype equals = item.indexOf(u'=');
        if (equals < 0 || decodeComponent(item.first(equals)) != u"path") {
            continue;
        }
        if (auto path = usablePath(decodeComponent(item.mid(equals + 1)))) {
            command.paths.append(*path);
        }
    }
    return command;
}

QString CommandURL::hostForLog() const {
    return host.isEmpty() ? QStringLiteral("?") : host;
}

}  // namespace kavo
