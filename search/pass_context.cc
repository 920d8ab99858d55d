/*
 * Fills a slot per pass number on demand, a non-null season marking it as filled until dropped.
 */
#include "search/pass_context.h"

namespace thistle {

const PassContext_t& PassTables::Of(const PassSettings_t& settings) {
  const int pass = settings.pass;
  if (!seasons_[pass]) {
    seasons_[pass].reset(new FastSeason(settings.season));
    leads_[pass].reset(new LeadTable());
    // Pre-increment keeps 0 for empty contexts; a pass rebuilt after Drop gets a new id.
    contexts_[pass] = PassContext_t{&settings, seasons_[pass].get(), leads_[pass].get(), ++made_};
  }
  return contexts_[pass];
}

void PassTables::Drop(int pass) {
  contexts_[pass] = PassContext_t();
  seasons_[pass].reset();
  leads_[pass].reset();
}

}  // namespace thistle
