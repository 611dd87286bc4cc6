/*
 * Builds the About dialog from build-time constants and routes its credit links through a check
 * before anything is opened. The dialog shows the product name, the version and rich-text credits
 * made from the given runs. Activating a credit link calls open_link, which tests the address
 * against those same runs and only then hands it to the injected opener. AboutPanel keeps a single
 * dialog behind a QPointer: it creates it on the first show and only raises it on later shows.
 */
#include "app/qt/about_dialog.hpp"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dashboard/links.hpp"
#include "app/qt/theme_qt.hpp"

namespace app::qt {

// The default opener passes the URL to QDesktopServices and ignores whether opening succeeded.
UrlOpener system_url_opener() {
  return [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

AboutDialog::AboutDialog(std::vector<settings::CreditRun> runs, UrlOpener opener, QWidget* parent)
    : QDialog(parent), runs_(std::move(runs)), opener_(std::move(opener)) {
  setObjectName(QStringLiteral("about"));
  setWindowTitle(QStringLiteral("About %1").arg(to_qstring(settings::kProductName)));
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel(this);
  name->setTextFormat(Qt::PlainText);
  name->setText(to_qstring(settings::kProductName));
  QFont font = name->font();
  font.setBold(true);
  // Scales the default font by 1.4, so a 10-point name becomes 14 points.
  font.setPointSizeF(font.pointSizeF() * 1.4);
  name->setFont(font);
  name->setAlignment(Qt::AlignHCenter);
  layout->addWidget(name);
  auto* version = new QLabel(this);
  version->setTextFormat(Qt::PlainText);
  version->setText(QStringLiteral("Version %1").arg(to_qstring(settings::kProductVersion)));
  version->setAlignment(Qt::AlignHCenter);
  layout->addWidget(version);
  credits_ = new QLabel(this);
  credits_->setObjectName(QStringLiteral("aboutCredits"));
  // The credits need rich text for their anchors. The name and version labels use plain text, so
  // the constants are never read as markup.
  credits_->setTextFormat(Qt::RichText);
  credits_->setText(QString::fromStdString(settings::credits_rich_text(runs_)));
  credits_->setWordWrap(true);
  // The label does not follow links itself, so every activation reaches open_link and its check.
  credits_->setOpenExternalLinks(false);
  // Links take the keyboard (Tab reaches them, Enter opens them).
  credits_->setTextInteractionFlags(Qt::TextBrowserInteraction);
  QObject::connect(credits_, &QLabel::linkActivated, this,
                   [this](const QString& link) { open_link(link); });
  layout->addWidget(credits_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

void AboutDialog::open_link(const QString& address) {
  // Only the two addresses the build gave are ever opened.
  if (!settings::is_credit_link(runs_, address.toStdString())) return;
  // With no opener, accepted links do nothing.
  if (opener_) opener_(QUrl(address, QUrl::StrictMode));
}

AboutPanel::AboutPanel(UrlOpener opener) : opener_(std::move(opener)) {}

// Deleting through the QPointer is harmless when the dialog is already gone, because the pointer
// then reads null.
AboutPanel::~AboutPanel() { delete dialog_.data(); }

void AboutPanel::show() {
  // The dialog is created on first use with no parent, so only this destructor deletes it.
  if (dialog_.isNull()) {
    dialog_ = new AboutDialog(settings::about_credit_runs(dashboard::product_page_address(),
                                                          dashboard::community_invite_address()),
                              opener_);
  }
  // A dialog that already exists is shown, raised and focused rather than built a second time.
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

}  // namespace app::qt
