// "共享": the grab formula is uploaded for the task's page, or the formula the service holds for
// that page is fetched and added below the grab formula.
#include <QApplication>
#include <QCursor>

#include <mutex>

#include "core/TaskStore.h"
#include "editor/FormulaShare.h"
#include "editor/myFrame5.h"

namespace {

// Shows the wait cursor while a request blocks.
struct TWaitCursor {
    TWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
};

std::string SendWaiting(const std::string& Body) {
    TWaitCursor Wait;
    return SendShareRequest(Body);
}

} // namespace

void TFrame5::Button1Click() {
    bool LoggedIn = false;
    std::string Nickname;
    {
        std::lock_guard<std::mutex> L(TaskStateLock);
        LoggedIn = MonitorParam.LoggedIn != 0;
        Nickname = MonitorParam.Nickname;
    }
    if (!LoggedIn) {
        ShowEditorMessage(this, "请先登录");
        return;
    }
    const std::string Key = SharePageKey(LineEditText(Edit2), LineEditText(Edit3));
    if (Key.empty()) {
        ShowEditorMessage(this, "请先正确填写URL");
        return;
    }
    const TSharedFormula Formula = SharedFormulaOf(ViewText(RichEdit1));
    if (!Formula.Main.empty() && AskEditorQuestion(this, "分享数据抓取公式?") == TDialogAnswer::Yes) {
        const std::string Reply = SendWaiting(ShareUploadBody(Nickname, Key, Formula.Main, Formula.Note));
        ShowEditorMessage(this, std::string(ShareUploadMessage(Reply)));
        return;
    }
    const std::string Reply = SendWaiting(ShareFetchBody(Nickname, Key));
    std::string Shared, Message;
    if (ShareFetchResult(Reply, Shared, Message))
        AppendViewLine(RichEdit1, Shared);
    else
        ShowEditorMessage(this, Message);
}
