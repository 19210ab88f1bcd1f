#include "app/CMyPropertyPage3.h"

#include "app/CMyPropertySheet.h"
#include "core/Ids.h"
#include "protocol/BurnRebootCancel.h"

using namespace std::chrono_literals;

CMyPropertyPage3::CMyPropertyPage3(CMyPropertySheet& sheet)
    : CWizardPage(sheet, layouts::kBurnPage) {}

void CMyPropertyPage3::OnSetActive() {
    for (int id : {ids::kBack, ids::kNext, ids::kFinish, ids::kCancel}) {
        sheet_.EnableButton(id, false);
    }
    sheet_.ShowControl(ids::kBurnSucceeded, false);
    sheet_.ShowControl(ids::kBurnHeading, true);
    sheet_.ShowControl(ids::kBurnFailed, false);
    sheet_.Jobs().burnFlashEvent.Set();
}

void CMyPropertyPage3::OnBurnDone() {
    RebootReceiver(sheet_.Run());
    // The receiver restarts; then the transfer page waits for the next one.
    sheet_.PauseThen(6000ms, [this] { sheet_.SetActivePage(1); });
}

int CMyPropertyPage3::OnWizardBack() {
    RebootReceiver(sheet_.Run());
    sheet_.PauseThen(8000ms, [this] { sheet_.SetActivePage(0); });
    return -1;
}

int CMyPropertyPage3::OnWizardFinish() {
    RebootReceiver(sheet_.Run());
    return 0;
}
