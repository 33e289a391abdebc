// Minimal bodies of the editor members that the pseudo-code view, the tool strip, the test runs
// and formula sharing provide. Each goes when its unit brings the real one; the file goes with the
// last of them.
#include "editor/myFrame5.h"

namespace {
bool KeepTestResultTicked = false;
}

void TFrame5::CreateToolStrip() {}

bool TFrame5::KeepTestResult() const {
    return KeepTestResultTicked;
}

void TFrame5::SetKeepTestResult(bool Value) {
    KeepTestResultTicked = Value;
}

void TFrame5::PageControl1Change() {
    PrevPage = PageControl1->currentWidget();
}

void TFrame5::SetPageSource(const std::string& Html) {
    PageSource = Html;
}

void TFrame5::RunTest(int) {}

void TFrame5::Button1Click() {}
