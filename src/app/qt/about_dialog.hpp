#pragma once

// The About window: the program's name and version from the build, and the
// credits with the product page and the community invite as links. One
// dialog, raised when shown again; links reach the URL opener only when
// they are one of the two built-in addresses.

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <vector>

#include "app/settings/about.hpp"

class QLabel;

namespace app::qt {

using UrlOpener = std::function<void(const QUrl& url)>;
// QDesktopServices, the user's default browser.
UrlOpener system_url_opener();

class AboutDialog : public QDialog {
 public:
  AboutDialog(std::vector<settings::CreditRun> runs, UrlOpener opener, QWidget* parent = nullptr);
  QLabel* credits_label() const { return credits_; }
  // A link of the credits was chosen.
  void open_link(const QString& address);

 private:
  std::vector<settings::CreditRun> runs_;
  UrlOpener opener_;
  QLabel* credits_ = nullptr;
};

// Holds the one About dialog of the process.
class AboutPanel {
 public:
  explicit AboutPanel(UrlOpener opener = system_url_opener());
  ~AboutPanel();
  // Builds it on first use with the build-time addresses; raises it.
  void show();
  AboutDialog* dialog() const { return dialog_.data(); }

 private:
  UrlOpener opener_;
  QPointer<AboutDialog> dialog_;
};

}  // namespace app::qt
