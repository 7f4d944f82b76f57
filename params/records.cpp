// The window records of the graph windows and their open flags.
#include "params/records.h"

namespace ombrix {

ag_record ag = {};
bg_record bg = {};
wg_record wg = {};
hg_record hg = {};
pg_record pg = {};
pg_record pg_live = {};
cg_record cg = {};
eg_record eg = {};
fg_record fg = {};
mg_record mg = {};
tg_record tg = {};
int fg_open = 0, wg_open = 0, hg_open = 0, bg_open = 0, ag_open = 0, cg_open = 0, pg_open = 0,
    eg_open = 0, mg_open = 0;

}  // namespace ombrix
