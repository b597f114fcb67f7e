/*
 * Supplies the wording and the small rules the question dialogs share, as functions without state.
 */
#include "QuestionSheetsPresenter.h"

#include <QFile>

#include "Models/ArchiveRequest.h"

namespace kavo {

namespace {
QString quotedName(const std::filesystem::path& path) {
    return QStringLiteral("“") + QFile::decodeName(QByteArray::fromStdString(path.filename().native())) +
           QStringLiteral("”");
}
}  // namespace

QString conflictSheetTitle(const std::filesystem::path& destination) {
    return quotedName(destination) + QStringLiteral(" 已存在");
}

QString passwordSheetTitle(const std::filesystem::path& archive) {
    return quotedName(archive) + QStringLiteral(" 已加密");
}

bool canSubmitPassword(const QString& typed) {
    return !typed.isEmpty();
}

// Uses the whole path, not the file name shown in the title: /x/a.7z and /y/a.7z have the same
// title but are two questions, so an answer to one does not suppress the other.
QString passwordQuestionIdentity(const ExtractionRequest& request) {
    return QFile::decodeName(QByteArray::fromStdString(request.sourceURL.native()));
}

}  // namespace kavo
