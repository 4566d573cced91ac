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

    TAdvDockPanel* AdvDockPanel1 = nullptr;
    TAdvToolBar* AdvToolBar1 = nullptr;
    TAdvToolBarButton* AdvToolBarButton1 = nullptr;  // 确定: apply and report
    TAdvToolBarButton* AdvToolBarButton2 = nullptr;  // 退出: end, nothing written
    TAdvToolBarOfficeStyler* AdvToolBarOfficeStyler3 = nullptr;
    TPanel* Panel1 = nullptr;
    TGroupBox* GroupBox2 = nullptr;  // 原时间格式: never shown
    TLabel* Label4 = nullptr;        // 时间格式
    TEdit* Edit4 = nullptr;          // the date and time as text, in the formats read at start
    TLabel* Label2 = nullptr;        // Am符号
    TEdit* Edit3 = nullptr;          // the AM symbol read at start
    TLabel* Label3 = nullptr;        // Pm符号
    TEdit* Edit1 = nullptr;          // the PM symbol read at start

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
