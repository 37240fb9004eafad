/*
 * Makes the built-in effects known to the engine's registry by calling RegisterEffect once for
 * each effect, pairing the effect's function with a fixed integer id.
 */
#include "effects/register_effects.h"

#include "effects/painting/brushstrokes_2.h"
#include "effects/painting/impasto.h"
#include "effects/painting/oil_pastel.h"
#include "effects/painting/smooth_painting.h"
#include "effects/painting/stochastic_painting.h"
#include "effects/painting/watercolor.h"
#include "effects/painting/watercolor_2.h"
#include "effects/painting/watercolor_splashes.h"
#include "effects/photolab/adjustments.h"
#include "effects/photolab/orton_filter.h"
#include "effects/photolab/retro_film.h"
#include "effects/photolab/vintage_sepia.h"
#include "effects/sketch/black_and_white_ink.h"
#include "effects/sketch/comic_print.h"
#include "effects/sketch/felt_tip_pen.h"
#include "effects/sketch/pencil_sketch.h"
#include "effects/sketch/pencil_sketch_2.h"
#include "effects/sketch/pencil_sketch_3.h"
#include "effects/sketch/stippling.h"
#include "engine/effect_registry.h"

namespace quillora {

// Each call passes an effect function's address together with its id. Every id in this list is
// distinct, and the ids are grouped by hundreds (100s, 200s, 300s, 400s) with gaps between the
// groups.
void RegisterBuiltinEffects() {
  RegisterEffect(100, &PencilSketch);
  RegisterEffect(101, &Pencil6);
  RegisterEffect(102, &DynamicPencil);
  RegisterEffect(200, &blackandwhiteInk);
  RegisterEffect(201, &Stippling);
  RegisterEffect(202, &MarkerRenderingEffect);
  RegisterEffect(203, &ComicPrintHalftone);
  RegisterEffect(300, &CentralSpokeEffect);
  RegisterEffect(301, &RegionGrowing);
  RegisterEffect(302, &NewRandomStrokes_BestOfN);
  RegisterEffect(303, &NewDirectionalStrokesgood);
  RegisterEffect(304, &SystematicPainting);
  RegisterEffect(305, &Ollivander);
  RegisterEffect(306, &TemplateMatching);
  RegisterEffect(307, &StochasticPainting);
  // The numbering jumps from 307 to 400 here because a new hundred starts a new group, not because
  // ids are missing; the next effect in a group takes the next free number in that hundred.
  RegisterEffect(400, &OrtonFilter);
  RegisterEffect(401, &Adjustments);
  RegisterEffect(402, &VintageSepia);
  RegisterEffect(403, &RetroFilm);
}

}  // namespace quillora
