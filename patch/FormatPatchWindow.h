// The window of the date and time format patch.
#pragma once

#include <ctime>

#include "vcl/AdvToolBar.h"
#include "vcl/ExtCtrls.h"
#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"

class TForm1 : public TForm {
public:
    explicit TForm1(TComponent* AOwner);

    TAdvDockPanel* AdvDockPanel1;
    TAdvToolBar* AdvToolBar1;
    TAdvToolBarButton* AdvToolBarButton1;
    TAdvToolBarButton* AdvToolBarButton2;
    TAdvToolBarOfficeStyler* AdvToolBarOfficeStyler3;
    TPanel* Panel1;
    TGroupBox* GroupBox2;
    TLabel* Label4;
    TEdit* Edit4;
    TLabel* Label2;
    TEdit* Edit3;
    TLabel* Label3;
    TEdit* Edit1;

    void FormCreate(TObject* Sender);
    void FormShow(TObject* Sender);
    // Writes the five regional settings as one change of the settings file
    // and broadcasts it. Throws Exception, with nothing written and nothing
    // broadcast, when a setting is refused or the file cannot be written.
    void ApplyDateTimeFormats();
    void AdvToolBarButton1Click(TObject* Sender);
    void AdvToolBarButton2Click(TObject* Sender);

private:
    // The regional settings as they were when the window was made.
    String startShortDate_;
    String startTimeFormat_;
    String startAm_;
    String startPm_;
};

extern TForm1* Form1;

// The standard date-and-time text: the short date, then the time unless it
// is exactly midnight.
String DateTimeText(const std::tm& t, const String& shortDate, const String& timeFormat,
                    const String& am, const String& pm);
