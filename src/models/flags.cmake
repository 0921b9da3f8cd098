# Instruction sets of the model kernels, per file: the shipped build stays
# portable and the kernels are picked at run time (hmm_kernels_dispatch.cpp).
# These files must not instantiate inline or template code shared with other
# files (std containers...): the linker could keep their AVX copy for everyone.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/models/hmm_kernels_avx2.cpp
	PROPERTIES COMPILE_OPTIONS "-mavx2;-mpopcnt")
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/models/hmm_kernels_avx512.cpp
	PROPERTIES COMPILE_OPTIONS "-mavx2;-mpopcnt;-mavx512f;-mavx512bw;-mavx512dq;-mavx512vl")
# One result on every CPU: g++ contracts a*b + c into a fused multiply-add
# wherever the instruction set has one (AVX-512 implies FMA), so the portable
# and the vector kernels would round differently. Contraction is off for all of
# the phasing code, whatever flags a build adds.
target_compile_options(vestrix_phase_core PRIVATE -ffp-contract=off)
