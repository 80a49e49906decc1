// Checks on what the virtual board's renderer made of a job, shared by the
// wire tests that compare its canvases with the raster they sent.
#pragma once
#include <gtest/gtest.h>

#include "board/board_controller.h"
#include "board/swath_render.h"

namespace palvor::lab {

// Every swath the board took was rendered (or only fed the medium), and the
// renderer refused nothing, put no ink off its canvas, clipped nothing and met
// no feed it could not place. A fatal failure when no swath was taken at all.
inline void ExpectEverySwathRendered(const board::BoardController& controller, const board::SwathRenderer& renderer) {
  const auto taken = controller.taken_swaths();
  ASSERT_FALSE(taken.empty());
  for (const auto& t : taken) {
    ASSERT_TRUE(t.render.has_value()) << t.serial;
    EXPECT_TRUE(*t.render == board::RenderResult::Rendered || *t.render == board::RenderResult::FeedOnly)
        << t.serial << " " << board::to_string(*t.render);
  }
  const board::RenderStats st = renderer.stats();
  EXPECT_EQ(st.refused, 0u);
  EXPECT_EQ(st.stray, 0u);
  EXPECT_EQ(st.clipped, 0u);
  EXPECT_EQ(st.unknown_feeds, 0u);
}

}  // namespace palvor::lab
