#pragma once

#include <QWidget>
#include <map>

#include "app/PageLayouts.h"

class WizardWindow;

// One page of the wizard: its controls, built from its layout, and the callbacks the frame
// calls as the operator moves through the wizard.
class WizardPage : public QWidget {
    Q_OBJECT

  public:
    WizardPage(WizardWindow& wizard, const layouts::Page& layout);

    // The page has become the current one.
    virtual void OnSetActive() {}
    // Next, Back and Finish: 0 lets the frame do its default, -1 keeps the page.
    virtual int OnWizardNext() { return 0; }
    virtual int OnWizardBack() { return 0; }
    virtual int OnWizardFinish() { return 0; }
    // The wizard is being cancelled.
    virtual void OnCancel() {}

    // The control with this id, or null.
    QWidget* Control(int id) const;
    const std::map<int, QWidget*>& Controls() const { return controls_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

    // Ids from here on are the lines added beside a layout's own controls.
    static constexpr int kFirstAddedId = 2000;
    WizardWindow& wizard_;

  private:
    std::map<int, QWidget*> controls_;
};
