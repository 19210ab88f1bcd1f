#include "app/CMyPropertyPage3.h"

#include "app/CMyPropertySheet.h"

CMyPropertyPage3::CMyPropertyPage3(CMyPropertySheet& sheet)
    : CWizardPage(sheet, layouts::kBurnPage) {}

int CMyPropertyPage3::OnWizardBack() {
    // The cycle reboots the receiver and brings page 1 up after its pause.
    sheet_.Cycle().BackFromBurnPage();
    return -1;
}

int CMyPropertyPage3::OnWizardFinish() {
    sheet_.Cycle().FinishFromBurnPage();
    return 0;
}
