#ifndef VESTRIX_DIPLOTYPE_HMM_H
#define VESTRIX_DIPLOTYPE_HMM_H

#include <cstdint>
#include <vector>

#include "conditioning_set.h"
#include "hmm_kernels.h"
#include "random_number_generator.h"

// Resamples how a diploid sample's heterozygous alleles are shared out between
// H0 and H1. Polymorphic sites are cut into segments of at most three
// heterozygous sites; lane x (0-7) carries at the segment's j-th heterozygous
// site the allele of bit 2-j of 7-x, and diplotype d gives H0 lane d and H1
// lane 7-d. A forward-backward over K states x 8 lanes weighs, per segment, each
// placement given the previous segment's; one placement is drawn per segment.
class diplotype_hmm {
public:
	const conditioning_set& cond;
	std::vector<signed char> het_position;  // 0-2 inside the segment, -1 homozygous
	std::vector<bool> hom_allele;
	uint32_t n_segments;
	std::vector<int> segment_length;
	int curr_site, curr_segment, curr_segment_site;
	float total_A, total_B;
	// Work rows, state-major, one slot per set of lanes still equal (boundary
	// sites are also expanded to 8 lanes into alpha_seg / beta_seg).
	std::vector<float> prob_A, prob_B;
	std::vector<float> state_sum_A, state_sum_B;
	float lane_sum_A[8], lane_sum_B[8];
	std::vector<float> alpha_seg;  // n_segments (or 2) x K x 8, last site of each segment
	std::vector<float> beta_seg;   // n_segments x K x 8, first site, emission included
	std::vector<float> alpha_seg_lane_sum;
	float first_lane_sum[8];
	float emit_ref[3][8];
	float emit_alt[3][8];
	float segment_matrix[8][8];
	float segment_total;
	const hmm_kernels* kernels;
	// Rows of distinct lanes from this many states on, when the kernel table
	// prefers them: with few states their per-site bookkeeping costs more than
	// it saves (slower at 100 states, faster from several hundred).
	uint32_t slots_from_states = 256;

	explicit diplotype_hmm(const conditioning_set& cond);
	~diplotype_hmm();

	void rephaseHaplotypes(std::vector<bool>& H0, std::vector<bool>& H1, random_number_generator& R = rng);
	// all_segments false: alpha_seg keeps the last two segments only (the
	// forward pass then has to draw as it goes).
	void reallocate(const std::vector<bool>& H0, const std::vector<bool>& H1, bool all_segments = true);
	// With R, draws every segment's diplotype (in drawn) during the pass.
	void forward(random_number_generator* R = nullptr);
	void backward();
	// Weights of the 8 diplotypes of segment g given the one drawn before it
	// (prev_drawn, unused for g = 0).
	// c is the number of the segment's first polymorphic site.
	void segmentWeights(uint32_t g, uint32_t c, int prev_drawn, float* w);
	// One transition from the neighbouring site's work set into the current one.
	void RUN(bool forward_direction, bool prev_is_A);

	std::vector<int> drawn;  // diplotype drawn per segment

private:
	bool keep_all_segments = true;
	float* alphaSeg(uint32_t g) {
		return &alpha_seg[(size_t)(keep_all_segments ? g : g & 1) * cond.n_states * 8];
	}
	// Draws segment g (c: its first polymorphic site) given the one drawn before.
	void drawSegment(uint32_t g, uint32_t c, random_number_generator& R);
	// Values of the current and the neighbouring site: the work set of the
	// site, or the segment boundary store when the site is kept there.
	float* cur_prob = nullptr;
	const float* prev_prob = nullptr;
	float emit_hom[2][2][8];  // [homozygous allele][state allele][lane]
	const float* siteEmissions(uint32_t p, int state_allele) const;
	// Lanes that have met the same emissions since the segment started hold the
	// same bits: the work rows keep one slot per such set ([1] for A, [0] for B).
	bool use_slots = false;
	uint32_t n_slots[2] = {8, 8};
	unsigned char lane_slot[2][8] = {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7}};
	// Slots of the current site, from those of the neighbouring one (null: a
	// new segment); em0/em1 point to the per-slot emissions (in buf0/buf1
	// when slots are kept).
	void setSlots(bool cur_is_A, const bool* prev_is_A, bool forward_direction, const float*& em0, const float*& em1,
	              float* buf0, float* buf1);
	// Where a kernel writes its sums: slot_sum, or straight the lane sums of full rows.
	float* sumsOut(bool cur_is_A, float* slot_sum);
	void expandLaneSums(bool cur_is_A, const float* slot_sum);
	// A boundary site whose row holds the 8 lanes in order is computed straight
	// into its store (boundary_store); expandRow fills the store otherwise.
	float* boundary_store = nullptr;
	bool lanesInOrder(bool cur_is_A) const;
	void placeRow(bool cur_is_A);
	void expandRow(bool cur_is_A, float* out) const;
	void emissionsOnly(bool cur_is_A);
	void merge(bool forward_direction, bool prev_is_A);
	void finishSite(bool cur_is_A);
};

#endif
