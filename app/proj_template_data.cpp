// app/proj_template_data.cpp: the built-in starting project (a project file), written by
// tools/make_template.sh.
#include "app/proj_cmds.h"

const uint8_t  proj_template_data[] = {0};
const uint32_t proj_template_size = 0;
