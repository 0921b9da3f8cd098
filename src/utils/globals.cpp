// The process-wide instances every program shares.
#include "basic_algos.h"
#include "random_number_generator.h"
#include "string_utils.h"
#include "timer.h"
#include "verbose.h"

verbose vrb;
timer tac;
random_number_generator rng(15052011);
string_utils stb;
basic_algos alg;
