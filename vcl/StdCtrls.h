// Labels, edit boxes, push buttons and group boxes.
#pragma once

#include "vcl/Controls.h"

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

class TLabel : public TGraphicControl {
public:
    explicit TLabel(TComponent* AOwner);
    void SetCaption(const String& caption) override;
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool v);
    // On: the label takes the size of its text when caption or font change.
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool v);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment a);
    bool WordWrap() const { return wordWrap_; }
    void SetWordWrap(bool v);

protected:
    void ApplyFont() override;
    void ApplyColor() override;
    void AdjustSize();

private:
    bool transparent_ = false;
    bool autoSize_ = true;
    bool wordWrap_ = false;
    TAlignment alignment_ = taLeftJustify;
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TComponent* AOwner);
    String Text() const;
    void SetText(const String& text);
    // Shown in place of every character; 0 shows the text.
    char PasswordChar() const { return passwordChar_; }
    void SetPasswordChar(char c);
    bool ReadOnly() const;
    void SetReadOnly(bool v);
    // 0 = no limit.
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int n);
    void SelectAll();
    String SelText() const;
    int SelStart() const;
    int SelLength() const;

    const String& Caption() const override;
    void SetCaption(const String& caption) override { SetText(caption); }

    TNotifyEvent OnChange;

    // A character typed by the user, as the widget hands it over: runs
    // OnKeyPress; false when the handler swallowed it (set Key to 0).
    bool KeyPress(char& key);

    bool WidgetEvent(TWidgetEvent& event) override;
    void WidgetEventDone(TWidgetEvent& event) override;

private:
    char passwordChar_ = 0;
    int maxLength_ = 0;
    mutable String textCache_;
};

class TButton : public TWinControl {
public:
    explicit TButton(TComponent* AOwner);
    // "&" marks the accelerator letter (shown underlined).
    void SetCaption(const String& caption) override;
    // A click sets the form's ModalResult to this when it is not mrNone.
    int ModalResult() const { return modalResult_; }
    void SetModalResult(int r) { modalResult_ = r; }
    bool Default() const { return default_; }
    void SetDefault(bool v);
    bool Cancel() const { return cancel_; }
    void SetCancel(bool v) { cancel_ = v; }
    void Click() override;

private:
    int modalResult_ = 0;
    bool default_ = false;
    bool cancel_ = false;
};

class TGroupBox : public TWinControl {
public:
    explicit TGroupBox(TComponent* AOwner);
    void SetCaption(const String& caption) override;
};
