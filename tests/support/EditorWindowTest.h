// For tests of the editor window: its message boxes answered without showing them (every
// information box and question is recorded, and the questions are answered from a list in turn,
// No once the list is used up), a wait for the field panel's layout, and a fixture base that opens
// the window over given tasks. Header only; link the editor library.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/TaskStore.h"
#include "editor/EditorText.h"
#include "editor/Unit2.h"
#include "editor/myFrame5.h"
#include "tests/support/BrowserTestEnv.h"

struct TScriptedBoxes {
    std::vector<std::string> Messages;
    std::vector<std::string> Questions;
    std::vector<TDialogAnswer> Answers;

    TScriptedBoxes() {
        TEditorDialogs::Inform = [this](QWidget*, const std::string& T) { Messages.push_back(T); };
        TEditorDialogs::Ask = [this](QWidget*, const std::string& T, bool) {
            Questions.push_back(T);
            if (Answers.empty()) return TDialogAnswer::No;
            const TDialogAnswer A = Answers.front();
            Answers.erase(Answers.begin());
            return A;
        };
    }
    ~TScriptedBoxes() {
        TEditorDialogs::Inform = nullptr;
        TEditorDialogs::Ask = nullptr;
    }
    TScriptedBoxes(const TScriptedBoxes&) = delete;
    TScriptedBoxes& operator=(const TScriptedBoxes&) = delete;
};

// Waits until the field panel of F has been laid out anew for its rows and its size (adding rows
// or resizing the window lays it out later, from the event loop); whether it was.
inline bool FieldPanelLaidOut(TFrame5* F, int TimeoutMs = 5000) {
    const bool Done = browser_test::PumpUntil(
        [F] { return F->FieldPanel->height() >= F->FieldPanel->minimumSizeHint().height(); }, TimeoutMs);
    browser_test::PumpFor(20);
    return Done;
}

// The editor window over Tasks (OpenEditor), its boxes scripted; closed and the tasks cleared
// after each test.
class TEditorWindowTest : public ::testing::Test {
  protected:
    void OpenEditor(std::vector<TTaskParam> Tasks) {
        MonitorParam.Tasks = std::move(Tasks);
        ResetFieldNames();
        Window = new TForm2();
        F = Window->Editor;
    }
    void TearDown() override {
        delete Window;
        Window = nullptr;
        MonitorParam.Tasks.clear();
    }

    TScriptedBoxes Boxes;
    TForm2* Window = nullptr;
    TFrame5* F = nullptr;
};
