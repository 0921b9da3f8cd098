# Instruction sets of the model kernels, per file: the shipped build stays
# portable and the kernels are picked at run time (hmm_kernels_dispatch.cpp).
# Code of these files may run only once the dispatch chose their table, so they
# hold no global object with a constructor (it would run at start-up on every
# CPU) and no inline or template code shared with other files (std
# containers...): the linker could keep their AVX copy for everyone. The test
# WideInstructionSetObjects (tests/cpu) checks both on the built objects of the
# files listed in VESTRIX_WIDE_ISA_SOURCES.
function(vestrix_wide_isa_source file options)
	set_source_files_properties(${CMAKE_SOURCE_DIR}/src/models/${file} PROPERTIES COMPILE_OPTIONS "${options}")
	set_property(GLOBAL APPEND PROPERTY VESTRIX_WIDE_ISA_SOURCES ${file})
endfunction()
vestrix_wide_isa_source(hmm_kernels_avx2.cpp "-mavx2;-mpopcnt")
vestrix_wide_isa_source(hmm_kernels_avx512.cpp "-mavx2;-mpopcnt;-mavx512f;-mavx512bw;-mavx512dq;-mavx512vl")
# One result on every CPU: g++ contracts a*b + c into a fused multiply-add
# wherever the instruction set has one (AVX-512 implies FMA), so the portable
# and the vector kernels would round differently. Contraction is off for all of
# the phasing code, whatever flags a build adds.
target_compile_options(vestrix_phase_core PRIVATE -ffp-contract=off)
