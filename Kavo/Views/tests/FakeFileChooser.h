#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "FileChooser.h"

namespace kavo::test {

// Answers the file dialogs with what the test set, and records what they were asked.
class FakeFileChooser final : public FileChooser {
public:
    std::optional<std::filesystem::path> answer;

    struct Question {
        std::filesystem::path start;  // the suggested file or the start folder
        QString extension;            // save dialogs only
        QString message, acceptLabel; // folder dialogs only
    };
    std::vector<Question> questions;

    std::optional<std::filesystem::path> chooseSaveLocation(QWidget*, const std::filesystem::path& suggested,
                                                            const QString& extension) override {
        questions.push_back({suggested, extension, {}, {}});
        return answer;
    }
    std::optional<std::filesystem::path> chooseFolder(QWidget*, const QString& message, const QString& acceptLabel,
                                                      const std::filesystem::path& start) override {
        questions.push_back({start, {}, message, acceptLabel});
        return answer;
    }
};

}  // namespace kavo::test
