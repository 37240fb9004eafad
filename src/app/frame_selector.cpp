/*
 * Runs the overlay panel for picking a frame picture, margin size and margin colour, and sketches
 * the result. FramePreviewBox reads TFrame3's fields FApertureRect, FSelectedBitmap,
 * FPreviewMargin and FMarginColor when it paints. Choosing a thumbnail recomputes the aperture.
 * Margin edits restart a single-shot timer that copies the margin into the sketch once typing
 * pauses. Apply, brushstrokes, cancel and custom-file loading only call the callbacks the owner
 * sets. A loaded custom frame is appended to the shared FrameList and the grid is rebuilt from it.
 */
#include "app/frame_selector.h"

#include "app/texts.h"
#include "app/thumbnail_grid.h"
#include "app/widgets.h"
#include "engine/numeric.h"
#include "gfx/codec.h"
#include "tools/image_frame.h"

#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace quillora::ui {

namespace {

// Every margin edit restarts the timer, so the sketch follows 500 ms after the last edit.
constexpr int kPreviewDelayMs = 500;
// Both the spin box range and Margin()'s clamp use this cap.
constexpr double kMaxMargin = 2500;
// The preview finds the window with a lower alpha than framing does, so soft inner
// edges of a frame still count as frame in the sketch.
constexpr int kPreviewWindowAlpha = 201;

}  // namespace

// ---- FramePreviewBox -------------------------------------------------------------------

FramePreviewBox::FramePreviewBox(TFrame3* owner) : QWidget(owner), owner_(owner) {
  setObjectName(QStringLiteral("FramePreview"));
  setMinimumSize(180, 180);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void FramePreviewBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0xFFD3D3D3));
  const TFrame3& o = *owner_;
  // A square sketch, whatever room the panel leaves.
  const int side = std::min(width(), height());
  // A 300 × 200 widget gives side 200 and a box starting at x 50, y 0.
  const QRectF box((width() - side) / 2.0, (height() - side) / 2.0, side, side);
  const QRectF a = o.FApertureRect;
  // Aperture fractions scale to the box: (0.1, 0.1, 0.8, 0.8) in a 200 box gives a 160-unit window
  // 20 in.
  const QRectF window(box.left() + box.width() * a.left(), box.top() + box.height() * a.top(),
                      box.width() * a.width(), box.height() * a.height());
  // The margin colour fills the whole window, the grey photo sits inside it, and the frame is
  // drawn last, over both.
  p.fillRect(window, o.FMarginColor);
  const gfx::Image& frame = o.FSelectedBitmap;
  // The margin in the box's units, as it would look against this frame's size.
  const double inset = frame.isEmpty() ? 0.0 : o.FPreviewMargin * (box.width() / frame.width());
  const QRectF photo = window.adjusted(inset, inset, -inset, -inset);
  // A margin over half the window leaves no photo, so none is drawn.
  if (photo.width() > 0 && photo.height() > 0) p.fillRect(photo, QColor(0xFF808080));
  if (!frame.isEmpty()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // The frame is stretched to the square box whatever its aspect ratio, matching the aperture
    // fractions.
    p.drawImage(box, frame.qimage());
  }
}

// ---- TFrame3 -------------------------------------------------------------------------

TFrame3::TFrame3(QWidget* parent) : OverlayPanel(parent) {
  setObjectName(QStringLiteral("FrameSelector"));
  FPreviewTimer = new QTimer(this);
  FPreviewTimer->setSingleShot(true);
  FPreviewTimer->setInterval(kPreviewDelayMs);
  connect(FPreviewTimer, &QTimer::timeout, this, [this] {
    // The sketch's margin changes only here and in LoadFrames, never on each keystroke.
    FPreviewMargin = Margin();
    previewBox->update();
  });

  auto* title = new QLabel(T("Add a frame"), this);
  QFont f = title->font();
  f.setPixelSize(15);
  f.setWeight(QFont::DemiBold);
  title->setFont(f);

  thumbnails = new ThumbnailGrid(ThumbnailTile::Fill::Fitted, this);
  marginBox = new QDoubleSpinBox(this);
  marginBox->setRange(0, kMaxMargin);
  marginBox->setDecimals(0);
  // 150 is the margin until LoadFrames restores a stored one.
  marginBox->setValue(150);
  colorButton = new QPushButton(this);
  colorButton->setObjectName(QStringLiteral("MarginColor"));
  colorButton->setFixedSize(64, 26);
  previewBox = new FramePreviewBox(this);
  applyButton = new QPushButton(T("Apply frame"), this);
  brushstrokesButton = new QPushButton(T("Apply brushstrokes frame"), this);
  cancelButton = new QPushButton(T("Cancel"), this);
  loadButton = new QPushButton(T("Load custom frame"), this);
  for (QPushButton* b : {applyButton, brushstrokesButton, cancelButton, loadButton, colorButton})
    b->setAutoDefault(false);
  // Paints the colour button with the starting FMarginColor.
  ShowColor();

  auto* boxes = new QGridLayout;
  boxes->addWidget(new QLabel(T("Margin size"), this), 0, 0);
  boxes->addWidget(marginBox, 0, 1);
  boxes->addWidget(new QLabel(T("Margin color"), this), 1, 0);
  boxes->addWidget(colorButton, 1, 1, Qt::AlignLeft);

  auto* left = new QVBoxLayout;
  left->addWidget(thumbnails);
  left->addLayout(boxes);
  left->addWidget(loadButton);
  left->addStretch(1);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(cancelButton);
  buttons->addStretch(1);
  buttons->addWidget(brushstrokesButton);
  buttons->addWidget(applyButton);

  auto* right = new QVBoxLayout;
  right->addWidget(previewBox, 1);

  auto* body = new QHBoxLayout;
  body->setSpacing(16);
  body->addLayout(left);
  body->addLayout(right);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(18, 14, 18, 16);
  column->setSpacing(10);
  column->addWidget(title);
  column->addLayout(body);
  column->addLayout(buttons);

  connect(thumbnails, &ThumbnailGrid::selectionChanged, this, &TFrame3::SelectionChanged);
  connect(marginBox, &QDoubleSpinBox::valueChanged, this, [this] { FPreviewTimer->start(); });
  // textEdited catches typed text before the spin box commits it; Margin() reads that typed number
  // first.
  connect(marginBox->findChild<QLineEdit*>(), &QLineEdit::textEdited, this,
          [this] { FPreviewTimer->start(); });
  connect(colorButton, &QPushButton::clicked, this, [this] {
    const QColor c = QColorDialog::getColor(FMarginColor, this, T("Margin color"),
                                            QColorDialog::DontUseNativeDialog);
    // A cancelled dialog returns an invalid colour, which leaves the margin colour unchanged.
    if (c.isValid()) SetMarginColor(c);
  });
  connect(applyButton, &QPushButton::clicked, this, &TFrame3::Accept);
  connect(brushstrokesButton, &QPushButton::clicked, this, &TFrame3::ApplyBrushstrokesFrameClick);
  connect(cancelButton, &QPushButton::clicked, this, &TFrame3::Cancel);
  connect(loadButton, &QPushButton::clicked, this, &TFrame3::LoadCustomFrameClick);
}

void TFrame3::LoadFrames(const std::vector<NamedImage>& frames, const FrameChoice* stored) {
  std::vector<ThumbnailItem> items;
  for (const NamedImage& fr : frames) items.push_back({fr.name, fr.image, 0});
  thumbnails->SetItems(items);
  FSelectedThumbnail = -1;
  FSelectedBitmap = gfx::Image();
  // The full-box aperture stands until a selection detects the real window.
  FApertureRect = QRectF(0, 0, 1, 1);
  int index = -1;
  if (stored) {
    marginBox->setValue(stored->margin);
    SetMarginColor(stored->color);
    index = thumbnails->IndexOf(stored->name);
  }
  // Without stored settings, index stays −1 and std::max makes it 0, so the first thumbnail is
  // selected.
  thumbnails->Select(std::max(index, 0));
  FPreviewMargin = Margin();
  previewBox->update();
}

void TFrame3::SelectionChanged(int index) {
  FSelectedThumbnail = index;
  FSelectedBitmap = index >= 0 ? thumbnails->Item(index).image : gfx::Image();
  FApertureRect = QRectF(0, 0, 1, 1);
  if (!FSelectedBitmap.isEmpty()) {
    const FrameWindow w = DetectFrameWindow(FSelectedBitmap, kPreviewWindowAlpha);
    const double fw = FSelectedBitmap.width(), fh = FSelectedBitmap.height();
    FApertureRect =
        QRectF(w.left / fw, w.top / fh, (w.right - w.left) / fw, (w.bottom - w.top) / fh);
  }
  previewBox->update();
}

float TFrame3::Margin() const {
  // Typed text wins over the spin box's committed value; either is clamped to 0–2500.
  return float(std::clamp(TypedNumber(marginBox).value_or(marginBox->value()), 0.0, kMaxMargin));
}

void TFrame3::SetMarginColor(const QColor& color) {
  FMarginColor = color;
  ShowColor();
  previewBox->update();
}

void TFrame3::ShowColor() {
  colorButton->setStyleSheet(
      QStringLiteral("QPushButton#MarginColor { background: %1; border: 1px solid #6B7280; "
                     "border-radius: 4px; }")
          .arg(FMarginColor.name(QColor::HexArgb)));
}

FrameChoice TFrame3::CurrentChoice() const {
  FrameChoice c;
  if (FSelectedThumbnail >= 0) {
    c.name = thumbnails->Item(FSelectedThumbnail).name;
    // number is one-based; with no selection, name, number and isCustom keep their defaults.
    c.number = FSelectedThumbnail + 1;
    c.isCustom = thumbnails->Item(FSelectedThumbnail).tag == 999;
  }
  c.margin = Margin();
  c.color = FMarginColor;
  return c;
}

void TFrame3::Accept() {
  const FrameChoice choice = CurrentChoice();
  // Without a picture, Apply acts as Cancel, and no settings are stored.
  if (FSelectedBitmap.isEmpty()) {
    Cancel();
    return;
  }
  if (FOnStoreSettings) FOnStoreSettings(choice);
  if (FOnFrameSelected)
    FOnFrameSelected(FSelectedBitmap, RoundEven(choice.margin), choice.color.rgba());
}

void TFrame3::ApplyBrushstrokesFrameClick() {
  const FrameChoice choice = CurrentChoice();
  if (FOnStoreSettings) FOnStoreSettings(choice);
  // Needs no selected picture; the rounded margin becomes the width of the brushstrokes.
  if (FOnBrushstrokesFrame) FOnBrushstrokesFrame(choice.color.rgba(), RoundEven(choice.margin));
}

void TFrame3::Cancel() {
  // Stopped so no preview update fires after the panel is closed.
  FPreviewTimer->stop();
  if (FOnCancel) FOnCancel();
}

void TFrame3::LoadCustomFrameClick() {
  const QString path = FAskFrameFile ? FAskFrameFile() : QString();
  if (path.isEmpty()) return;
  try {
    FCustomFrameBitmap = gfx::DecodeImageFile(path);
  } catch (const std::exception& e) {
    // A file that fails to decode is reported, and nothing is appended.
    if (FShowMessage) FShowMessage(T("Error: ") + What(e));
    return;
  }
  TForm3& holder = TForm3::Instance();
  holder.AppendToImageList(QStringLiteral("FrameList"), QFileInfo(path).completeBaseName(),
                           FCustomFrameBitmap);
  // Kept across the rebuild and reapplied afterwards.
  const float margin = Margin();
  const QColor color = FMarginColor;
  LoadFrames(holder.ImageList(QStringLiteral("FrameList")), nullptr);
  marginBox->setValue(margin);
  SetMarginColor(color);
  // Selects the last thumbnail, the one just appended.
  thumbnails->Select(thumbnails->Count() - 1);
}

}  // namespace quillora::ui
