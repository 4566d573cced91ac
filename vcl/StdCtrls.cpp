/*
 * Wraps Qt widgets for a label, an edit box, a button and a group box. Each constructor makes a
 * Bridge widget, sets the default bounds and hands the widget to SetWidget. Setters store the
 * value and update the widget. The edit box routes typed characters through KeyPress so a handler
 * can swallow or replace one, and reports a mouse release only after the widget has handled it. A
 * button click sets its form's modal result before the click handler runs.
 */
#include "vcl/StdCtrls.h"

#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "vcl/Forms.h"
#include "vcl/WidgetBridge.h"

using namespace vclqt;

namespace {

// Vertical alignment is always top; taLeftJustify and any other value align left.
Qt::Alignment ToQtAlignment(TAlignment a) {
    switch (a) {
    case taRightJustify: return Qt::AlignRight | Qt::AlignTop;
    case taCenter: return Qt::AlignHCenter | Qt::AlignTop;
    default: return Qt::AlignLeft | Qt::AlignTop;
    }
}

// Walks up the Parent chain and returns the nearest form, or null when there is none.
TForm* FormOf(TControl* c) {
    for (; c; c = c->Parent()) {
        if (auto* f = dynamic_cast<TForm*>(c)) return f;
    }
    return nullptr;
}

}  // namespace

// ---- TLabel ----

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
    auto* w = new Bridge<QLabel>(this);
    // Plain text keeps markup in a caption from being rendered.
    w->setTextFormat(Qt::PlainText);
    w->setAlignment(ToQtAlignment(alignment_));
    w->setAutoFillBackground(false);
    left_ = 0;
    top_ = 0;
    width_ = 65;
    height_ = 13;
    SetWidget(w);
    consumesMouse_ = true;
}

static QLabel* LabelOf(const TControl* c) { return static_cast<QLabel*>(QtWidget(c)); }

void TLabel::SetCaption(const String& caption) {
    TControl::SetCaption(caption);
    if (QLabel* l = LabelOf(this)) l->setText(Q(caption));
    AdjustSize();
}

void TLabel::SetTransparent(bool v) {
    transparent_ = v;
    ApplyColor();
}

void TLabel::SetAutoSize(bool v) {
    autoSize_ = v;
    AdjustSize();
}

void TLabel::SetAlignment(TAlignment a) {
    alignment_ = a;
    if (QLabel* l = LabelOf(this)) l->setAlignment(ToQtAlignment(a));
}

void TLabel::SetWordWrap(bool v) {
    wordWrap_ = v;
    if (QLabel* l = LabelOf(this)) l->setWordWrap(v);
}

void TLabel::ApplyFont() {
    TControl::ApplyFont();
    AdjustSize();
}

// A transparent label, or one with no colour set, paints no background; otherwise the base class
// fills it.
void TLabel::ApplyColor() {
    QWidget* w = QtWidget(this);
    if (!w) return;
    if (transparent_ || !ColorSet()) {
        w->setAutoFillBackground(false);
        w->update();
    } else {
        TControl::ApplyColor();
    }
}

// Works only with AutoSize on and WordWrap off. The width is the caption's advance in the label's
// font and the height is one font line, while the position is kept.
void TLabel::AdjustSize() {
    if (!autoSize_ || wordWrap_) return;
    QFontMetrics fm(FontToQFont(*Font()));
    int w = fm.horizontalAdvance(Q(Caption()));
    int h = fm.height();
    SetBounds(Left(), Top(), w, h);
}

// ---- TEdit ----

namespace {
QLineEdit* EditOf(const TControl* c) { return static_cast<QLineEdit*>(QtWidget(c)); }
}  // namespace

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
    auto* w = new Bridge<QLineEdit>(this);
    w->setFocusPolicy(Qt::StrongFocus);
    w->setFrame(true);
    left_ = 0;
    top_ = 0;
    width_ = 121;
    height_ = 21;
    SetWidget(w);
    // Qt emits textChanged for SetText as well as for typing, so OnChange fires in both cases.
    QObject::connect(w, &QLineEdit::textChanged, w,
                     [this](const QString&) { Guarded(this, [&] { Fire(OnChange, this); }); });
}

String TEdit::Text() const { return S(EditOf(this)->text()); }

void TEdit::SetText(const String& text) { EditOf(this)->setText(Q(text)); }

// A reference must be returned, so the text is copied into a cache that is overwritten by the next
// call.
const String& TEdit::Caption() const {
    textCache_ = Text();
    return textCache_;
}

void TEdit::SetPasswordChar(char c) {
    passwordChar_ = c;
    // Any non-zero character switches to password echo; Qt draws its own mask character.
    EditOf(this)->setEchoMode(c ? QLineEdit::Password : QLineEdit::Normal);
}

bool TEdit::ReadOnly() const { return EditOf(this)->isReadOnly(); }

void TEdit::SetReadOnly(bool v) { EditOf(this)->setReadOnly(v); }

void TEdit::SetMaxLength(int n) {
    // Negative values become 0, and 0 means no limit, which maps to Qt's default maximum of 32767.
    maxLength_ = std::max(0, n);
    EditOf(this)->setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TEdit::SelectAll() { EditOf(this)->selectAll(); }

String TEdit::SelText() const { return S(EditOf(this)->selectedText()); }

int TEdit::SelStart() const {
    QLineEdit* e = EditOf(this);
    // With no selection this gives the caret position.
    return e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
}

// The length counts UTF-16 units of the selected text.
int TEdit::SelLength() const { return static_cast<int>(EditOf(this)->selectedText().size()); }

bool TEdit::KeyPress(char& key) { return DoKeyPress(key); }

bool TEdit::WidgetEvent(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        // A disabled edit passes keys through untouched.
        if (!QtWidget(this)->isEnabled()) return false;
        char ch = 0;
        switch (ke->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: ch = 13; break;
        case Qt::Key_Escape: ch = 27; break;
        case Qt::Key_Backspace: ch = 8; break;
        // Only single printable ASCII characters are mapped. Arrows and non-ASCII text keep ch at
        // 0 and go to the widget unchanged.
        default: {
            QString t = ke->text();
            if (t.size() == 1 && t[0].unicode() > 0 && t[0].unicode() < 128)
                ch = static_cast<char>(t[0].unicode());
            break;
        }
        }
        if (ch == 0) return false;
        char key = ch;
        auto alive = AliveToken();
        bool keep = KeyPress(key);
        // A handler that refuses the key, or frees this edit, causes the event to be swallowed.
        if (!*alive || !keep) return true;
        // If a handler turns 'a' into 'A', 'A' is inserted here and true stops Qt from also
        // inserting 'a'. An unchanged key returns false, so the widget inserts it.
        if (key != ch) {
            EditOf(this)->insert(QString(QChar(static_cast<unsigned char>(key))));
            return true;
        }
        return false;
    }
    // The release is left to the widget and reported afterwards by WidgetEventDone.
    if (event->type() == QEvent::MouseButtonRelease) return false;
    return TWinControl::WidgetEvent(widgetEvent);
}

void TEdit::WidgetEventDone(TWidgetEvent& widgetEvent) {
    QEvent* event = widgetEvent.qt;
    if (event->type() != QEvent::MouseButtonRelease || !QtWidget(this)->isEnabled()) return;
    auto* me = static_cast<QMouseEvent*>(event);
    // Any button other than right or middle counts as left.
    TMouseButton b = me->button() == Qt::RightButton    ? mbRight
                     : me->button() == Qt::MiddleButton ? mbMiddle
                                                        : mbLeft;
    QPoint p = me->position().toPoint();
    MouseUp(b, ShiftFromQt(me->modifiers(), me->buttons()), p.x(), p.y());
}

// ---- TButton ----

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
    auto* w = new Bridge<QPushButton>(this);
    // With auto-default off, focus does not make the button default; only SetDefault does.
    w->setAutoDefault(false);
    w->setFocusPolicy(Qt::StrongFocus);
    left_ = 0;
    top_ = 0;
    width_ = 75;
    height_ = 25;
    SetWidget(w);
    mouseClicks_ = false;
    // Every click, whether from the mouse or the keyboard, reaches Click through this signal.
    QObject::connect(w, &QPushButton::clicked, w, [this] { Guarded(this, [&] { Click(); }); });
}

void TButton::SetCaption(const String& caption) {
    TControl::SetCaption(caption);
    static_cast<QPushButton*>(QtWidget(this))->setText(Q(caption));
}

void TButton::SetDefault(bool v) {
    default_ = v;
    static_cast<QPushButton*>(QtWidget(this))->setDefault(v);
}

void TButton::Click() {
    // The form's modal result is set before OnClick runs; a zero modalResult_ leaves the form
    // alone.
    if (modalResult_ != 0) {
        if (TForm* f = FormOf(this)) f->SetModalResult(modalResult_);
    }
    TControl::Click();
}

// ---- TGroupBox ----

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner) {
    auto* w = new Bridge<QGroupBox>(this);
    left_ = 0;
    top_ = 0;
    width_ = 185;
    height_ = 105;
    SetWidget(w);
}

void TGroupBox::SetCaption(const String& caption) {
    TControl::SetCaption(caption);
    // The group box shows its caption as the frame title.
    static_cast<QGroupBox*>(QtWidget(this))->setTitle(Q(caption));
}
