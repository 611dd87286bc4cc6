#pragma once

// One row of the dashboard's conversation list. It carries its row index;
// a press reports click count 1, a double click count 2, and a right press
// asks for the conversation's menu. The row paints its own rounded
// highlight.

#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace app::qt {

class PelorinRaduvurorConversationRowView : public QWidget {
 public:
  PelorinRaduvurorConversationRowView(QWidget* parent, std::uint64_t row_id);

  std::uint64_t rowId() const { return row_id_; }
  // Highlighted rows are filled; dimmed ones drawn at alpha 0.55.
  void apply_chrome(const QColor& highlight, bool highlighted, bool dimmed);
  bool dimmed() const { return dimmed_; }

  std::function<void(std::uint64_t row, int click_count)> on_click;
  std::function<void(std::uint64_t row)> on_right_click;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::uint64_t row_id_;
  QColor fill_;
  bool dimmed_ = false;
};

}  // namespace app::qt
