/*
 * Turns the watering simulation's last step into painted ovals. watering_drop_ovals moves each
 * drop forward from the time of its last step to the moment of painting, fades it with its age and
 * picks its colour, giving rects in y-up panel points. paint_drop_ovals then fills those rects,
 * flipping each one into the painter's y-down coordinates.
 */
#include "app/qt/particles_paint.hpp"

#include <QPainter>
#include <algorithm>

namespace app::qt {

std::vector<DropOval> watering_drop_ovals(const bridge::watering::WateringParticleState& drops,
                                          double now_seconds,
                                          const tuning::InteractionTuning& tuning,
                                          bool debug_mode) {
  std::vector<DropOval> out;
  out.reserve(drops.particles.size());
  double last_dt = drops.last_dt;
  double tau = 0.0;
  // With no step yet (last_dt not positive) tau stays 0 and drops are painted where they were
  // stepped. Otherwise tau is the time since that step, capped by the step length and by 1/24 s.
  // For example, with last_dt 1/30 and 0.05 s elapsed, tau is 1/30.
  if (last_dt > 0.0) {
    tau = std::clamp(now_seconds - static_cast<double>(drops.last_time), 0.0,
                     std::min(last_dt, 1.0 / 24.0));
  }
  double gravity = std::max(static_cast<double>(tuning.watering_particle_gravity), 0.0);
  double drag = std::max(static_cast<double>(tuning.watering_particle_air_drag), 0.0);
  // Negative tuning values were clamped to 0, so damping lies in (0, 1]. With tau 0 it is 1; with
  // drag 2 and tau 0.02 it is 1/1.04, about 0.96.
  double damping = 1.0 / (tau * drag + 1.0);
  for (const auto& drop : drops.particles) {
    double x = drop.position[0];
    double y = drop.position[1];
    double vx = drop.velocity[0];
    double vy = drop.velocity[1];
    // Touched drops keep a straight line. Free drops are slowed by drag and pulled down by
    // gravity, which is scaled by 2.5 here (y is up).
    if (drop.touched != 0) {
      x += vx * tau;
      y += vy * tau;
    } else {
      x += vx * damping * tau;
      y += (vy * damping - tau * gravity * 2.5) * tau;
    }
    // An expiry below 0.01 is treated as 0.01, so the division stays positive. At half its expiry
    // a drop has life 0.5 and fade 0.25, giving a normal alpha of 0.25 × 0.74 + 0.08 = 0.265.
    double life = std::clamp(
        1.0 - static_cast<double>(drop.age) / std::max(static_cast<double>(drop.expiry), 0.01), 0.0,
        1.0);
    float fade = static_cast<float>(life * life);
    std::array<float, 4> colour{0.44f, 0.8f, 1.0f, fade * 0.74f + 0.08f};
    // In debug mode the 0.08 alpha floor is dropped.
    if (debug_mode) {
      if (drop.touched != 0) {
        colour = {0.0f, 0.0f, 0.0f, fade};
      } else if (drop.age >= drop.collision_delay) {
        colour = {0.0f, 0.0f, 1.0f, fade};
      } else {
        colour = {1.0f, 0.0f, 0.0f, fade};
      }
    }
    double d = 2.0 * static_cast<double>(drop.radius);
    // A drop of radius 2 gives d = 4: the oval spans x−2 to x+2 and y−2.2 to y+3.
    out.push_back({Rect{x - 0.5 * d, y - 0.55 * d, d, 1.3 * d}, colour});
  }
  return out;
}

void paint_drop_ovals(QPainter& painter, const std::vector<DropOval>& ovals, double panel_height) {
  painter.save();
  painter.setPen(Qt::NoPen);
  for (const DropOval& oval : ovals) {
    QColor colour;
    colour.setRgbF(oval.colour[0], oval.colour[1], oval.colour[2], oval.colour[3]);
    painter.setBrush(colour);
    // Converts the rect's y-up bottom edge to a y-down top edge. In a panel 800 points high, a
    // rect at y 100 with height 5.2 has its top at 694.8.
    double top = panel_height - (oval.rect.y + oval.rect.height);
    painter.drawEllipse(QRectF(oval.rect.x, top, oval.rect.width, oval.rect.height));
  }
  painter.restore();
}

}  // namespace app::qt
