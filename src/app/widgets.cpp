/*
 * Implements the small widgets the panels use. ToggleSwitch keeps its thumb position in the thumbX
 * property and animates it whenever the checked state changes, whether by click or by the program.
 * IconButton makes a normal and a hover tint of one named icon and paints its own hover, pressed
 * and lasting-highlight backgrounds. AnimatedProgressBar drives three property animations (bar
 * width, label position and label opacity) from SetValue, follows its parent's width through an
 * event filter, and paints a gradient bar with the label. TypedNumber reads a spin box's current
 * text in the user's locale.
 */
#include "app/widgets.h"

#include "app/theme.h"

#include <QDoubleSpinBox>
#include <QEasingCurve>
#include <QEvent>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace quillora::ui {

// ---------------------------------------------------------------------------------------
// ToggleSwitch

namespace {
constexpr int kSwitchSlideMs = 50;
}

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The animation is owned by the switch and writes thumbX through the property, so each step goes
  // through setThumbX and repaints.
  animation_ = new QPropertyAnimation(this, "thumbX", this);
  animation_->setDuration(kSwitchSlideMs);
  animation_->setEasingCurve(QEasingCurve::Linear);
}

QSize ToggleSwitch::sizeHint() const { return QSize(40, 22); }

// At the default height of 22 the thumb is 20 across.
int ToggleSwitch::thumbSize() const { return std::max(0, height() - 2); }

void ToggleSwitch::setThumbX(qreal x) {
  thumbX_ = x;
  update();
}

// A click changes the state with refreshes blocked, so checkStateSet is not called then.
void ToggleSwitch::nextCheckState() {
  QAbstractButton::nextCheckState();
  animateTo(isChecked());
}

// Called when the program sets the state.
void ToggleSwitch::checkStateSet() { animateTo(isChecked()); }

void ToggleSwitch::animateTo(bool on) {
  // For a 40 x 22 switch the thumb is 20, so "on" puts it at 40 - 20 - 1 = 19 and "off" at 1.
  const qreal target = on ? width() - thumbSize() - 1 : 1;
  animation_->stop();
  // A switch nobody can see (the panel is still being built) takes its place at once.
  if (!isVisible()) {
    setThumbX(target);
    return;
  }
  // The animation starts from the thumb's current position, so toggling again mid-slide reverses
  // smoothly from where the thumb is.
  animation_->setStartValue(thumbX_);
  animation_->setEndValue(target);
  animation_->start();
}

void ToggleSwitch::resizeEvent(QResizeEvent*) {
  animation_->stop();
  // After a resize the old target is stale, so the thumb snaps to its new end without animating.
  setThumbX(isChecked() ? width() - thumbSize() - 1 : 1);
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A disabled switch is drawn entirely at 40% opacity.
  if (!isEnabled()) p.setOpacity(0.4);
  const bool on = isChecked();
  const QRectF track = QRectF(rect());
  const qreal radius = track.height() / 2;
  // Both track colours are close to the panel's; a faint rim keeps the shape readable.
  p.setPen(QPen(QColor(255, 255, 255, 28), 1));
  p.setBrush(QColor::fromRgba(on ? theme::kSwitchOnTrack : theme::kSwitchOffTrack));
  // The 0.5 inset puts the 1-pixel rim on whole pixels. The radius shrinks by the same amount so
  // the ends stay round.
  p.drawRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
  // The accent ring shows keyboard focus, which comes only from Tab because of the focus policy.
  if (hasFocus()) {
    p.setPen(QPen(QColor::fromRgba(theme::kAccent), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(track.adjusted(0.75, 0.75, -0.75, -0.75), radius - 0.75, radius - 0.75);
  }
  p.setPen(Qt::NoPen);
  const qreal d = thumbSize();
  const QRectF thumb(thumbX_, 1, d, d);
  // A soft contact shadow lifts the thumb off the track.
  p.setBrush(QColor(0, 0, 0, 60));
  // The shadow is the thumb shifted down one pixel and drawn first, underneath it.
  p.drawEllipse(thumb.translated(0, 1));
  QColor thumbColour = QColor::fromRgba(on ? theme::kThumbOn : theme::kThumbOff);
  // lighter(100) returns the same colour, so only the "off" thumb brightens on hover, by 15%.
  if (underMouse() && isEnabled()) thumbColour = thumbColour.lighter(on ? 100 : 115);
  p.setBrush(thumbColour);
  p.drawEllipse(thumb);
}

// ---------------------------------------------------------------------------------------
// IconButton

namespace {
// The zoom buttons step once on the click, and only start repeating once the press is
// clearly a hold, so an ordinary click never zooms twice.
constexpr int kRepeatDelayMs = 300;
constexpr int kRepeatIntervalMs = 50;
constexpr QRgb kIconNormal = 0xFFD1D5DB;
constexpr QRgb kIconHover = 0xFFFFFFFF;
}  // namespace

IconButton::IconButton(const QString& iconName, const QString& toolTip, QWidget* parent)
    : QToolButton(parent), iconName_(iconName) {
  setToolTip(toolTip);
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setIconSize(QSize(18, 18));
  setAttribute(Qt::WA_Hover);
  // The button starts at its 32 x 32 size hint.
  resize(sizeHint());
  updateIcons();
}

QSize IconButton::sizeHint() const { return QSize(32, 32); }

void IconButton::setIconName(const QString& iconName) {
  iconName_ = iconName;
  updateIcons();
}

void IconButton::updateIcons() {
  // Both tints are built when the name changes, so painting only has to pick one.
  normalIcon_ = Icon(iconName_, QColor::fromRgba(kIconNormal));
  hoverIcon_ = Icon(iconName_, QColor::fromRgba(kIconHover));
  setIcon(normalIcon_);
  update();
}

void IconButton::setRepeating(bool repeat) {
  setAutoRepeat(repeat);
  // The delay and interval take effect only while auto-repeat is on.
  setAutoRepeatDelay(kRepeatDelayMs);
  setAutoRepeatInterval(kRepeatIntervalMs);
}

void IconButton::setHighlighted(bool on) {
  // An unchanged state does not cause a repaint.
  if (highlighted_ == on) return;
  highlighted_ = on;
  update();
}

void IconButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  // Painting depends on isEnabled, so a change of enabled state repaints the button.
  if (event->type() == QEvent::EnabledChange) update();
}

void IconButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  const bool enabled = isEnabled();
  const bool hovered = enabled && underMouse();
  // A checked button is drawn like a highlighted one.
  const bool lasting = highlighted_ || isChecked();
  p.setPen(Qt::NoPen);
  if (lasting) {
    QColor accent = QColor::fromRgba(theme::kAccent);
    // A disabled button keeps its lasting highlight at half strength.
    accent.setAlpha(enabled ? 90 : 45);
    p.setBrush(accent);
    p.drawRoundedRect(box, 7, 7);
  }
  // The pressed fill takes precedence over the hover fill, and either one is layered on top of the
  // lasting highlight.
  if (enabled && isDown()) {
    p.setBrush(QColor(255, 255, 255, 46));
    p.drawRoundedRect(box, 7, 7);
  } else if (hovered) {
    p.setBrush(QColor::fromRgba(theme::kHoverFill));
    p.drawRoundedRect(box, 7, 7);
  }
  const QIcon& icon = (hovered || lasting) ? hoverIcon_ : normalIcon_;
  // The icon is capped at the button's size and centred in it.
  const QSize size = iconSize().boundedTo(rect().size());
  const QRect iconRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  icon.paint(&p, iconRect, Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
}

// ---------------------------------------------------------------------------------------
// AnimatedProgressBar

namespace {
constexpr int kBarSideMargin = 140;  // what the parent keeps free beside the track
constexpr int kBarSlideMs = 200;
constexpr int kLabelFadeMs = 1300;
constexpr int kLabelMinBarWidth = 50;  // narrower bars have no room for the label
}  // namespace

AnimatedProgressBar::AnimatedProgressBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  QFont f = font();
  f.setPixelSize(11);
  f.setWeight(QFont::DemiBold);
  setFont(f);
  barAnimation_ = new QPropertyAnimation(this, "barWidth", this);
  barAnimation_->setDuration(kBarSlideMs);
  barAnimation_->setEasingCurve(QEasingCurve::Linear);
  labelFade_ = new QPropertyAnimation(this, "labelOpacity", this);
  labelFade_->setDuration(kLabelFadeMs);
  labelSlide_ = new QPropertyAnimation(this, "labelX", this);
  labelSlide_->setDuration(kBarSlideMs);
  labelSlide_->setEasingCurve(QEasingCurve::Linear);
  // The filter on the parent tracks its resizes, and the filter on the bar itself catches
  // reparenting.
  if (parent) parent->installEventFilter(this);
  installEventFilter(this);
  resize(0, 18);
  hide();
}

int AnimatedProgressBar::trackWidth() const {
  // A bar without a parent is a window of its own and measures itself.
  const int available = parentWidget() ? parentWidget()->width() : window()->width();
  // A parent 800 wide gives a 660 track. A parent narrower than 140 gives 0.
  return std::max(0, available - kBarSideMargin);
}

int AnimatedProgressBar::labelWidth(const QString& text) const {
  // The label gets 12 pixels of padding in total around its text.
  return QFontMetrics(font()).horizontalAdvance(text) + 12;
}

void AnimatedProgressBar::setBarWidth(int w) {
  barWidth_ = w;
  update();
}

void AnimatedProgressBar::setLabelX(int x) {
  labelX_ = x;
  update();
}

void AnimatedProgressBar::setLabelOpacity(qreal opacity) {
  labelOpacity_ = opacity;
  update();
}

void AnimatedProgressBar::SetValue(int v) {
  // An out-of-range value resets everything to the initial state and hides the bar, stopping any
  // animations that are running.
  if (v < 0 || v > 100) {
    barAnimation_->stop();
    labelFade_->stop();
    labelSlide_->stop();
    labelVisible_ = false;
    labelOpacity_ = 1;
    labelText_.clear();
    barWidth_ = 0;
    target_ = 0;
    last_ = -1;
    hide();
    return;
  }
  // A repeated value is ignored, so running animations are not restarted.
  if (v == last_) return;
  last_ = v;
  // Showing the bar from width 0 makes the first value slide in from the left.
  if (isHidden()) {
    barWidth_ = 0;
    show();
  }
  const int track = trackWidth();
  resize(track, height());
  // This uses integer arithmetic: with a 660 track, v = 50 gives 330.
  target_ = std::max(0, track * v / 100);

  // With a 660 track, v = 8 gives 52 and shows the label, while v = 7 gives 46 and hides it.
  if (target_ >= kLabelMinBarWidth) {
    labelText_ = QString::number(v) + QLatin1Char('%');
    // The label's right edge sits at the bar's target end.
    const int x = target_ - labelWidth(labelText_);
    if (!labelVisible_) {
      labelVisible_ = true;
      // On its first appearance the label is placed at x directly, so its slide starts and ends
      // there, and only the fade from 0 to 1 is visible.
      labelX_ = x;
      labelFade_->stop();
      labelFade_->setStartValue(0.0);
      labelFade_->setEndValue(1.0);
      labelOpacity_ = 0;
      labelFade_->start();
    }
    labelSlide_->stop();
    // Later values slide the label from its current position, even if it is mid-slide.
    labelSlide_->setStartValue(labelX_);
    labelSlide_->setEndValue(x);
    labelSlide_->start();
  } else {
    // The label is hidden at once, with no fade. Its text is kept but is not drawn.
    labelVisible_ = false;
    labelFade_->stop();
    labelSlide_->stop();
  }

  barAnimation_->stop();
  // The bar animates from its current width, so new values take over smoothly from a slide that is
  // still running.
  barAnimation_->setStartValue(barWidth_);
  barAnimation_->setEndValue(target_);
  barAnimation_->start();
  update();
}

bool AnimatedProgressBar::eventFilter(QObject* watched, QEvent* event) {
  // The filter moves with the bar: it is removed from the old parent before a reparent and
  // installed on the new one after it.
  if (watched == this && event->type() == QEvent::ParentAboutToChange && parentWidget()) {
    parentWidget()->removeEventFilter(this);
  } else if (watched == this && event->type() == QEvent::ParentChange && parentWidget()) {
    parentWidget()->installEventFilter(this);
  } else if (watched == parentWidget() && event->type() == QEvent::Resize && !isHidden()) {
    // The track follows the parent; the bar itself keeps its target until the next value.
    resize(trackWidth(), height());
  }
  // Events are passed on and never consumed.
  return QWidget::eventFilter(watched, event);
}

void AnimatedProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal h = height();
  if (barWidth_ > 0) {
    const QRectF bar(0, 0, barWidth_, h);
    // The radius is capped at half the bar's width, so a very short bar stays a rounded blob.
    const qreal r = std::min(h / 2, bar.width() / 2);
    QLinearGradient fill(bar.topLeft(), bar.topRight());
    fill.setColorAt(0, QColor::fromRgba(theme::kAccentPressed));
    fill.setColorAt(1, QColor::fromRgba(theme::kAccent));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(bar, r, r);
    // A thin highlight along the top edge gives the bar some body.
    p.setClipRect(QRectF(0, 0, barWidth_, h / 2));
    p.setBrush(QColor(255, 255, 255, 28));
    p.drawRoundedRect(bar, r, r);
    p.setClipping(false);
  }
  if (labelVisible_ && !labelText_.isEmpty()) {
    // The opacity is set after the bar is drawn, so it affects only the label.
    p.setOpacity(labelOpacity_);
    p.setPen(Qt::white);
    p.drawText(QRect(labelX_, 0, labelWidth(labelText_), height()), Qt::AlignCenter, labelText_);
  }
}

std::optional<double> TypedNumber(const QDoubleSpinBox* box) {
  bool ok = false;
  // cleanText drops the box's prefix and suffix, and QLocale() uses the default locale, so decimal
  // separators follow the user's format. A lone "-" fails and gives nothing.
  const double v = QLocale().toDouble(box->cleanText().trimmed(), &ok);
  if (!ok) return std::nullopt;
  return v;
}

}  // namespace quillora::ui
