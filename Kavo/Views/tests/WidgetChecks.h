#pragma once

class QWidget;

namespace kavo::test {

// Fails the test for every visible label, check box or button below `root` that is given
// less room than its text needs (in width or height), or that sticks out of its parent.
void expectNothingClipped(QWidget* root);

}  // namespace kavo::test
