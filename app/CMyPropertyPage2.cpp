#include "app/CMyPropertyPage2.h"

#include <QMetaObject>
#include <mutex>

#include "app/CMyPropertySheet.h"
#include "core/Ids.h"
#include "protocol/BurnRebootCancel.h"

CMyPropertyPage2::CMyPropertyPage2(CMyPropertySheet& sheet)
    : CWizardPage(sheet, layouts::kTransferPage) {}

void CMyPropertyPage2::OnSetActive() {
    RunState& run = sheet_.Run();
    sheet_.EnableButton(ids::kBack, false);
    sheet_.EnableButton(ids::kNext, false);
    sheet_.EnableButton(ids::kFinish, false);
    sheet_.EnableButton(ids::kCancel, true);
    sheet_.ShowControl(ids::kPortTestLine, false);
    sheet_.ShowControl(ids::kInfoLine, false);
    sheet_.SetControlText(ids::kDownloadLine, "Start Dumping Flash");
    for (int id :
         {ids::kDownloadLine, ids::kPortTestDone, ids::kInfoDone, ids::kDownloadDone,
          ids::kTransferBar, ids::kTransferPercent, ids::kTransferResult, ids::kTransferFailed}) {
        sheet_.ShowControl(id, false);
    }
    run.page2.transferring = 0;
    // Posted: the page is up before the job starts.
    QMetaObject::invokeMethod(
        &sheet_, [this] { sheet_.OnStartJob(); }, Qt::QueuedConnection);
}

void CMyPropertyPage2::OnCancel() {
    RunState& run = sheet_.Run();
    // A comtest exchange in progress ends first.
    { std::lock_guard wait(run.page2.portLock); }
    if (run.page1.uploadMode) {
        OnCancelDump(run);
    } else if (run.page2.transferring == 1) {
        OnCancelJob(run);
    }
    run.port.Close();
}

void CMyPropertyPage2::OnShowBurnPage() {
    sheet_.SetActivePage(2);
}
