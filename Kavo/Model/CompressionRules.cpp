/*
 * Decides from the format, the password and the sources whether a compression request can be
 * carried out, and gives the user's text for the first rule it breaks.
 */
#include "CompressionRules.h"

#include "UserTexts.h"

namespace kavo::compression {

bool takesPassword(FormatType format) { return format == FormatType::zip || format == FormatType::sevenZ; }

bool takesOneFile(FormatType format) {
    return format == FormatType::gzip || format == FormatType::bzip2 || format == FormatType::xz;
}

bool isOneRegularFile(const std::vector<std::filesystem::path>& sources) {
    std::error_code error;
    // The size test comes first because front() on an empty vector is undefined; a missing file
    // counts as false without throwing.
    return sources.size() == 1 && std::filesystem::is_regular_file(sources.front(), error);
}

std::optional<QString> problem(const CompressionRequest& request) {
    if (request.password && !takesPassword(request.format)) return QString::fromUtf8(texts::formatCannotEncrypt);
    if (takesOneFile(request.format) && !isOneRegularFile(request.sourceURLs))
        return QString::fromUtf8(texts::formatNeedsOneFile);
    return std::nullopt;
}

}  // namespace kavo::compression
