#pragma once

#include <QString>

#include <filesystem>

namespace kavo {

struct ExtractionRequest;

// "“photos” 已存在": the existing destination's name.
QString conflictSheetTitle(const std::filesystem::path& destination);
// "“a.7z” 已加密": the archive's name.
QString passwordSheetTitle(const std::filesystem::path& archive);
// One character is enough; a password is taken as typed, spaces included.
bool canSubmitPassword(const QString& typed);
// A password question is the same question while it is about the same archive.
QString passwordQuestionIdentity(const ExtractionRequest& request);

}  // namespace kavo
