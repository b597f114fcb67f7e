#pragma once

#include <QStringList>

#include <vector>

#include "FileChooser.h"

namespace kavo::test {

// Answers the file dialogs with what the test set (nothing: the user cancelled), and
// records what they were asked.
class FakeFileChooser final : public FileChooser {
public:
    QStringList answer;
    std::vector<FileChoice> questions;

    QStringList choose(QWidget*, const FileChoice& choice) override {
        questions.push_back(choice);
        return answer;
    }
};

}  // namespace kavo::test
