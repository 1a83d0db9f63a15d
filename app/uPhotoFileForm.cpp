/*
 * Builds the dialog of "사진 파일 저장": a line naming the type and its tile size in pixels, a check box
 * that turns on a file-size limit, and buttons tied to accept and reject. After the dialog closes,
 * the caller reads LimitKb to learn whether and how far the file must be kept small.
 */
#include "app/uPhotoFileForm.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/uMessages.h"

namespace Kestrin {

TPhotoFileForm::TPhotoFileForm(QWidget* owner, const QString& typeCaption, int tileWidth,
                               int tileHeight)
    : QDialog(owner) {
  setObjectName(QStringLiteral("PhotoFileForm"));
  setWindowTitle(QStringLiteral("사진 파일 저장"));
  lblWhat =
      new QLabel(QStringLiteral("%1 사진 한 장을 파일로 저장합니다: %2 x %3 화소, 300 ppi.\n"
                                "이력서, 시험이나 비자 신청처럼 사진 파일을 올리는 곳에 씁니다.")
                     .arg(CaptionName(typeCaption))
                     .arg(tileWidth)
                     .arg(tileHeight),
                 this);
  lblWhat->setWordWrap(true);
  chkLimit = new QCheckBox(QStringLiteral("파일 크기 제한"), this);
  chkLimit->setObjectName(QStringLiteral("chkLimit"));
  spnLimit = new QSpinBox(this);
  spnLimit->setObjectName(QStringLiteral("spnLimit"));
  spnLimit->setAccessibleName(QStringLiteral("파일 크기 제한"));
  spnLimit->setRange(1, 100000);
  // Starts at 200 KB within 1 to 100000, but stays disabled until chkLimit is checked.
  spnLimit->setValue(200);
  spnLimit->setSuffix(QStringLiteral(" KB"));
  spnLimit->setEnabled(false);
  spnLimit->setToolTip(
      QStringLiteral("이 크기 이하가 되는 가장 높은 품질의 JPEG 파일로 저장합니다"));
  // The spin box follows the check box, which starts unchecked, so both begin in step.
  connect(chkLimit, &QCheckBox::toggled, spnLimit, &QWidget::setEnabled);
  btnSave = new QPushButton(QStringLiteral("저장..."), this);
  btnSave->setObjectName(QStringLiteral("btnSave"));
  btnSave->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("취소"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  connect(btnSave, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* limit = new QHBoxLayout;
  limit->addWidget(chkLimit);
  limit->addWidget(spnLimit);
  limit->addStretch(1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnSave);
  buttons->addWidget(btnCancel);
  auto* column = new QVBoxLayout(this);
  column->addWidget(lblWhat);
  column->addLayout(limit);
  column->addStretch(1);
  column->addLayout(buttons);
  setMinimumWidth(360);
}

// Zero means no limit: unchecked gives 0 even if the box shows 500, and checked with 200 gives
// 200. The minimum of 1 keeps a checked limit above zero.
int TPhotoFileForm::LimitKb() const {
  return chkLimit->isChecked() ? spnLimit->value() : 0;
}

}  // namespace Kestrin
