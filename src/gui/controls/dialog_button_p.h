#pragma once

class DialogButton;

// For tests: whether a dialog button shows its spinner.
class DialogButtonTestSeam {
public:
    static bool isBusy(const DialogButton &button);
};
