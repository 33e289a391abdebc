// "提取公式": the field markers of the pseudo-code view become a grab formula in RichEdit1.
#include "core/QStrings.h"
#include "editor/FormulaExtract.h"
#include "editor/myFrame5.h"

void TFrame5::ExtractFormula() {
    std::string F;
    switch (ExtractFormulaText(ViewText(RichEdit2), F)) {
    case TExtractResult::NoBody: return;
    case TExtractResult::Failed: ShowEditorMessage(this, "错误：提取公式失败！"); return;
    case TExtractResult::Formula: break;
    }
    // A blank formula box takes the extracted formula directly, with no question asked.
    if (Q_Trim(ViewText(RichEdit1)).empty()) {
        SetViewText(RichEdit1, F);
        return;
    }
    switch (AskEditorQuestion(this, "提取到公式 ：\"" + F + "\"，替换现有公式？", true)) {
    case TDialogAnswer::Yes: SetViewText(RichEdit1, F); break;
    // No keeps the current formula and adds the extracted one after it; the leading "\n" always
    // leaves an empty line between them. Cancel and Esc leave RichEdit1 unchanged.
    case TDialogAnswer::No: AppendViewLine(RichEdit1, "\n" + F); break;
    default: break;
    }
}
