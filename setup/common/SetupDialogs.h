// The setup programs' dialogs as Qt message boxes and the folder chooser.
#pragma once

#include "setup/common/SetupCommon.h"

class QWidget;

class TQtSetupDialogs : public TSetupDialogs {
  public:
    explicit TQtSetupDialogs(QWidget* Parent = nullptr) : Parent(Parent) {}
    void Information(const std::string& Text) override;
    void Error(const std::string& Text) override;
    bool WarningYesNo(const std::string& Text) override;
    bool QuestionYesNo(const std::string& Text) override;
    std::string ChooseFolder(const std::string& Title) override;

  private:
    QWidget* Parent;
};
