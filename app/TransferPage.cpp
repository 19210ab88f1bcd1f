/*
 * Builds the transfer page from its layout and overrides none of the page callbacks.
 */
#include "app/TransferPage.h"

TransferPage::TransferPage(WizardWindow& wizard) : WizardPage(wizard, layouts::kTransferPage) {}
