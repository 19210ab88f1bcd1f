/*
 * The transfer page, built from its layout table with nothing added.
 */
#include "app/CMyPropertyPage2.h"

CMyPropertyPage2::CMyPropertyPage2(CMyPropertySheet& sheet)
    : CWizardPage(sheet, layouts::kTransferPage) {}
