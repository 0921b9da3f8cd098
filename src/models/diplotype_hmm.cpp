/*
 * Redraws the phase of a sample's heterozygous sites with a scaled forward-backward pass over
 * eight lanes per conditioning state. Rephasing cuts the polymorphic sites into segments, runs the
 * whole backward pass, then lets the forward pass draw each segment's diplotype once the values
 * before it are ready, and writes the alleles back. Two work rows alternate by site parity, so
 * each step reads the neighbour's side while filling the other. Within a segment RUN keeps lanes
 * apart; across a boundary merge restarts them from per-state sums.
 */
#include "diplotype_hmm.h"

#include <cstring>

diplotype_hmm::diplotype_hmm(const conditioning_set& cond)
	: cond(cond), n_segments(0), curr_site(0), curr_segment(0), curr_segment_site(0), total_A(0.0f), total_B(0.0f),
	  segment_total(0.0f), kernels(&hmm_kernels_best()) {
	const float ed = cond.ed, ee = cond.ee;
	for (int j = 0; j < 3; j++)
		for (int x = 0; x < 8; x++) {
			// Lane x carries REF at position j when bit 2-j of x is 1.
			const bool lane_ref = (x >> (2 - j)) & 1;
			emit_ref[j][x] = lane_ref ? ee : ed;
			emit_alt[j][x] = lane_ref ? ed : ee;
		}
	for (int h = 0; h < 2; h++)
		for (int a = 0; a < 2; a++)
			for (int x = 0; x < 8; x++) emit_hom[h][a][x] = h == a ? ee : ed;
	std::memset(lane_sum_A, 0, sizeof(lane_sum_A));
	std::memset(lane_sum_B, 0, sizeof(lane_sum_B));
	std::memset(first_lane_sum, 0, sizeof(first_lane_sum));
	std::memset(segment_matrix, 0, sizeof(segment_matrix));
}

diplotype_hmm::~diplotype_hmm() {}

void diplotype_hmm::reallocate(const std::vector<bool>& H0, const std::vector<bool>& H1, bool all_segments) {
	const uint32_t n_poly = cond.n_poly, K = cond.n_states;
	het_position.resize(n_poly);
	hom_allele.resize(n_poly);
	int h = 0;
	// Positions cycle 0, 1, 2 over the heterozygous sites and stay in step with the segments
	// below, because each closed segment holds exactly three.
	for (uint32_t p = 0; p < n_poly; p++) {
		const unsigned int s = cond.poly_sites[p];
		if (H0[s] != H1[s]) {
			het_position[p] = (signed char)(h % 3);
			h++;
			hom_allele[p] = false;
		} else {
			het_position[p] = -1;
			hom_allele[p] = H0[s];
		}
	}
	// A segment closes right before the heterozygous site that would be its fourth.
	segment_length.clear();
	// Homozygous sites after the third heterozygous one stay in the open segment: het, hom, het,
	// het, hom, het gives lengths 5 and 1.
	int c = 0, n = 0;
	for (uint32_t p = 0; p < n_poly; p++) {
		if (het_position[p] >= 0 && n == 3) {
			segment_length.push_back(c);
			c = n = 0;
		}
		c++;
		if (het_position[p] >= 0) n++;
	}
	segment_length.push_back(c);
	n_segments = (uint32_t)segment_length.size();

	keep_all_segments = all_segments;
	alpha_seg.resize((size_t)(all_segments ? n_segments : 2) * K * 8);
	beta_seg.resize((size_t)n_segments * K * 8);
	alpha_seg_lane_sum.resize((size_t)n_segments * 8);
	use_slots = kernels->dip_slots && K >= slots_from_states;
	if (!use_slots)
		for (int w = 0; w < 2; w++) {
			n_slots[w] = 8;
			for (int x = 0; x < 8; x++) lane_slot[w][x] = (unsigned char)x;
		}
	prob_A.resize((size_t)K * 8);
	prob_B.resize((size_t)K * 8);
	state_sum_A.resize(K);
	state_sum_B.resize(K);
}

const float* diplotype_hmm::siteEmissions(uint32_t p, int state_allele) const {
	const int j = het_position[p];
	if (j < 0) return emit_hom[hom_allele[p] ? 1 : 0][state_allele];
	return state_allele ? emit_alt[j] : emit_ref[j];
}

// Lanes may share a slot only while their emissions have been equal since the segment started, so
// a heterozygous site doubles the slots and a homozygous one keeps the map. Call it before
// placeRow and the kernels, which use the new map.
void diplotype_hmm::setSlots(bool cur_is_A, const bool* prev_is_A, bool forward_direction, const float*& em0,
                            const float*& em1, float* buf0, float* buf1) {
	const uint32_t p = (uint32_t)curr_site;
	const int j = het_position[p];
	const float* e0 = siteEmissions(p, 0);
	const float* e1 = siteEmissions(p, 1);
	em0 = e0;
	em1 = e1;
	// Full rows: the 8 lanes in order (set by reallocate), nothing to map.
	if (!use_slots) return;
	unsigned char* slot = lane_slot[cur_is_A];
	uint32_t& n = n_slots[cur_is_A];
	if (!prev_is_A) {
		n = j < 0 ? 1 : 2;
		for (int x = 0; x < 8; x++) slot[x] = j < 0 ? 0 : (unsigned char)((x >> (2 - j)) & 1);
	} else {
		const unsigned char* prev = lane_slot[*prev_is_A];
		const uint32_t np = n_slots[*prev_is_A];
		n = np;
		if (j < 0) {
			std::memcpy(slot, prev, 8);
		} else {
			// Forward, the new lane bit becomes the slot's lowest; backward, its highest.
			n = 2 * np;
			// Both directions reach the identity map after three heterozygous sites: lane 5 (101)
			// passes through slots 1, 2, 5 forward and 1, 1, 5 backward.
			for (int x = 0; x < 8; x++) {
				const unsigned int bit = (x >> (2 - j)) & 1;
				slot[x] = (unsigned char)(forward_direction ? 2 * prev[x] + bit : prev[x] + np * bit);
			}
		}
	}
	for (int x = 0; x < 8; x++) {
		buf0[slot[x]] = e0[x];
		buf1[slot[x]] = e1[x];
	}
	em0 = buf0;
	em1 = buf1;
}

float* diplotype_hmm::sumsOut(bool cur_is_A, float* slot_sum) {
	return use_slots ? slot_sum : (cur_is_A ? lane_sum_A : lane_sum_B);
}

// Totals, RUN and the segment weights read sums per lane, so each slot's sum is copied to the
// lanes sharing it.
void diplotype_hmm::expandLaneSums(bool cur_is_A, const float* slot_sum) {
	if (!use_slots) return;
	float* L = cur_is_A ? lane_sum_A : lane_sum_B;
	for (int x = 0; x < 8; x++) L[x] = slot_sum[lane_slot[cur_is_A][x]];
}

bool diplotype_hmm::lanesInOrder(bool cur_is_A) const {
	bool identity = n_slots[cur_is_A] == 8;
	for (int x = 0; x < 8 && identity; x++) identity = lane_slot[cur_is_A][x] == x;
	return identity;
}

// Writing straight into the store saves a copy: expandRow then finds cur_prob equal to its target
// and returns.
void diplotype_hmm::placeRow(bool cur_is_A) {
	if (boundary_store && lanesInOrder(cur_is_A)) cur_prob = boundary_store;
}

void diplotype_hmm::expandRow(bool cur_is_A, float* out) const {
	const uint32_t K = cond.n_states, n = n_slots[cur_is_A];
	const unsigned char* slot = lane_slot[cur_is_A];
	if (cur_prob == out) return;
	for (uint32_t k = 0; k < K; k++)
		for (int x = 0; x < 8; x++) out[8 * k + x] = cur_prob[n * k + slot[x]];
}

// Starts a pass at its first visited site, which has no neighbour to move from. The direction
// given to setSlots is not read when there is no previous map.
void diplotype_hmm::emissionsOnly(bool cur_is_A) {
	const uint32_t p = (uint32_t)curr_site;
	float buf0[8], buf1[8], slot_sum[8];
	const float *em0, *em1;
	setSlots(cur_is_A, nullptr, true, em0, em1, buf0, buf1);
	placeRow(cur_is_A);
	float* sums = sumsOut(cur_is_A, slot_sum);
	if (n_slots[cur_is_A] == 8)
		kernels->dip_merge(nullptr, cur_prob, cond.row(p), cond.n_states, 0.0f, 0.0f, em0, em1, sums);
	else
		kernels->dip_merge_slots(nullptr, cur_prob, n_slots[cur_is_A], cond.row(p), cond.n_states, 0.0f, 0.0f, em0,
		                         em1, sums);
	expandLaneSums(cur_is_A, slot_sum);
}

// Needs the neighbour in the same segment, with prev_prob on its row and its lane sums and total
// ready. Dividing by that total at each step keeps long products of small emissions from
// underflowing.
void diplotype_hmm::RUN(bool forward_direction, bool prev_is_A) {
	const uint32_t p = (uint32_t)curr_site, K = cond.n_states;
	// Entry i covers the gap between polymorphic sites i and i + 1: site 7 uses entry 6 coming
	// from site 6, and entry 7 coming from site 8.
	const uint32_t i = forward_direction ? p - 1 : p;
	const float T = prev_is_A ? total_A : total_B;
	const float* L = prev_is_A ? lane_sum_A : lane_sum_B;
	// Lanes stay apart: cur = (prev*nt/T + t/(K*T)*L[x]) * emission.
	const float a = cond.nt[i] / T;
	const float c = cond.t[i] / ((float)K * T);
	const bool cur_is_A = !prev_is_A;
	float buf0[8], buf1[8], b[8], slot_sum[8];
	const float *em0, *em1;
	setSlots(cur_is_A, &prev_is_A, forward_direction, em0, em1, buf0, buf1);
	placeRow(cur_is_A);
	// Lanes sharing a slot here also shared one at the neighbouring site, so their L values agree
	// and the repeated writes do no harm.
	for (int x = 0; x < 8; x++) b[lane_slot[cur_is_A][x]] = c * L[x];
	kernels->dip_run_slots(prev_prob, n_slots[prev_is_A], cur_prob, n_slots[cur_is_A], forward_direction, cond.row(p),
	                       K, a, b, em0, em1, sumsOut(cur_is_A, slot_sum));
	expandLaneSums(cur_is_A, slot_sum);
}

// Crosses a segment boundary, where lane x of one side has no tie to lane x of the other. The
// switch term is t/K because the whole total T replaces L[x] in RUN's t/(K*T)*L[x].
void diplotype_hmm::merge(bool forward_direction, bool prev_is_A) {
	const uint32_t p = (uint32_t)curr_site, K = cond.n_states;
	const uint32_t i = forward_direction ? p - 1 : p;
	const float T = prev_is_A ? total_A : total_B;
	const bool cur_is_A = !prev_is_A;
	float buf0[8], buf1[8], slot_sum[8];
	const float *em0, *em1;
	setSlots(cur_is_A, nullptr, forward_direction, em0, em1, buf0, buf1);
	placeRow(cur_is_A);
	// Every lane of the new segment starts from the same state weights.
	const float* S = prev_is_A ? state_sum_A.data() : state_sum_B.data();
	float* sums = sumsOut(cur_is_A, slot_sum);
	if (n_slots[cur_is_A] == 8)
		kernels->dip_merge(S, cur_prob, cond.row(p), K, cond.nt[i] / T, cond.t[i] / (float)K, em0, em1, sums);
	else
		kernels->dip_merge_slots(S, cur_prob, n_slots[cur_is_A], cond.row(p), K, cond.nt[i] / T, cond.t[i] / (float)K,
		                         em0, em1, sums);
	expandLaneSums(cur_is_A, slot_sum);
}

void diplotype_hmm::finishSite(bool cur_is_A) {
	const float* L = cur_is_A ? lane_sum_A : lane_sum_B;
	float total = 0.0f;
	for (int x = 0; x < 8; x++) total += L[x];
	(cur_is_A ? total_A : total_B) = total;
}

void diplotype_hmm::forward(random_number_generator* R) {
	const uint32_t n_poly = cond.n_poly, K = cond.n_states;
	// Drawing as the pass goes: segment g is drawn as soon as segment g-1 is
	// done, so the last segment needs no forward values at all.
	uint32_t first_site = 0;
	// These draws read first_lane_sum and beta_seg, so backward must already have run for this
	// sample. first_site is the start of the next segment to draw: lengths 4, 6, 3 give 4, then
	// 10.
	if (R) {
		drawSegment(0, 0, *R);
		first_site = (uint32_t)segment_length[0];
	}
	if (n_poly == 0 || (R && n_segments == 1)) return;
	curr_segment = 0;
	curr_segment_site = 0;
	for (uint32_t p = 0; p < n_poly; p++) {
		curr_site = (int)p;
		// Sites p - 1 and p + 1 both have the other parity, so neither direction overwrites the
		// work row it reads.
		const bool cur_is_A = p & 1;
		// The last site of a segment goes to alpha_seg: straight when its row
		// holds the 8 lanes in order, else expanded.
		const bool last = curr_segment_site == segment_length[curr_segment] - 1;
		cur_prob = (cur_is_A ? prob_A : prob_B).data();
		boundary_store = last ? alphaSeg((uint32_t)curr_segment) : nullptr;
		if (p == 0)
			emissionsOnly(cur_is_A);
		else if (curr_segment_site > 0)
			RUN(true, !cur_is_A);
		else
			merge(true, !cur_is_A);
		finishSite(cur_is_A);
		prev_prob = cur_prob;
		if (last) {
			float* store = boundary_store;
			expandRow(cur_is_A, store);
			kernels->dip_state_sums(store, K, (cur_is_A ? state_sum_A : state_sum_B).data());
			std::memcpy(&alpha_seg_lane_sum[(size_t)curr_segment * 8], cur_is_A ? lane_sum_A : lane_sum_B,
			            sizeof(float) * 8);
			curr_segment++;
			curr_segment_site = 0;
			if (R) {
				drawSegment((uint32_t)curr_segment, first_site, *R);
				if ((uint32_t)curr_segment == n_segments - 1) return;
				first_site += (uint32_t)segment_length[curr_segment];
			}
		} else {
			curr_segment_site++;
		}
	}
}

void diplotype_hmm::backward() {
	const uint32_t n_poly = cond.n_poly, K = cond.n_states;
	if (n_poly == 0) return;
	curr_segment = (int)n_segments - 1;
	curr_segment_site = segment_length[curr_segment] - 1;
	// Signed, so that the countdown can go below 0 and end the loop.
	for (int64_t q = (int64_t)n_poly - 1; q >= 0; q--) {
		const uint32_t p = (uint32_t)q;
		curr_site = (int)p;
		const bool cur_is_A = p & 1;
		// The first site of a segment goes to beta_seg, as above.
		const bool first = curr_segment_site == 0;
		cur_prob = (cur_is_A ? prob_A : prob_B).data();
		boundary_store = first ? &beta_seg[(size_t)curr_segment * K * 8] : nullptr;
		if (p == n_poly - 1)
			emissionsOnly(cur_is_A);
		else if (curr_segment_site < segment_length[curr_segment] - 1)
			RUN(false, !cur_is_A);
		else
			merge(false, !cur_is_A);
		finishSite(cur_is_A);
		prev_prob = cur_prob;
		if (first) {
			float* store = boundary_store;
			expandRow(cur_is_A, store);
			kernels->dip_state_sums(store, K, (cur_is_A ? state_sum_A : state_sum_B).data());
			curr_segment--;
			if (curr_segment >= 0) curr_segment_site = segment_length[curr_segment] - 1;
		} else {
			curr_segment_site--;
		}
		// No segment precedes site 0, so the first draw weighs lanes by these sums alone.
		if (p == 0) std::memcpy(first_lane_sum, cur_is_A ? lane_sum_A : lane_sum_B, sizeof(first_lane_sum));
	}
}

// For g > 0, joins the forward values at site c - 1 to the backward values at site c through
// transition c - 1. beta_seg already includes the emission of site c, so none is applied here.
void diplotype_hmm::segmentWeights(uint32_t g, uint32_t c, int prev_drawn, float* w) {
	if (g == 0) {
		const float* F = first_lane_sum;
		float S = 0.0f;
		for (int x = 0; x < 8; x++) S += F[x];
		for (int d = 0; d < 8; d++) w[d] = (F[d] / S) * (F[7 - d] / S);
		return;
	}
	const uint32_t K = cond.n_states;
	float cl[8];
	const float* lane_sum = &alpha_seg_lane_sum[(size_t)(g - 1) * 8];
	for (int a = 0; a < 8; a++) cl[a] = lane_sum[a] * cond.t[c - 1] / (float)K;
	kernels->dip_segment(alphaSeg(g - 1), &beta_seg[(size_t)g * K * 8], K, cond.nt[c - 1], cl,
	                     &segment_matrix[0][0]);
	segment_total = 0.0f;
	for (int a = 0; a < 8; a++)
		for (int b = 0; b < 8; b++) segment_total += segment_matrix[a][b];
	// H0 moves from lane e to lane d, H1 from lane 7-e to lane 7-d.
	const int e = prev_drawn;
	// Both haplotypes move together: after e = 5, d = 3 multiplies the shares of entries [5][3]
	// and [2][4].
	for (int d = 0; d < 8; d++)
		w[d] = (segment_matrix[e][d] / segment_total) * (segment_matrix[7 - e][7 - d] / segment_total);
}

void diplotype_hmm::drawSegment(uint32_t g, uint32_t c, random_number_generator& R) {
	float w[8];
	segmentWeights(g, c, g ? drawn[g - 1] : 0, w);
	float W = 0.0f;
	for (int d = 0; d < 8; d++) W += w[d];
	const float u = R.uniform_float();
	int d = 7;
	float cum = 0.0f;
	// Scaling u by W means the weights need not sum to 1. With weights 0.1, 0.3, ... and u * W =
	// 0.35, the running sum passes it at i = 1. Diplotype 7 takes the remainder, rounding
	// included.
	for (int i = 0; i < 7; i++) {
		cum += w[i];
		if (u * W < cum) {
			d = i;
			break;
		}
	}
	drawn[g] = d;
}

// Edits H0 and H1 in place, at heterozygous polymorphic sites only; those stay heterozygous
// because d and 7 - d have opposite bits. cond must already be compacted for this sample.
void diplotype_hmm::rephaseHaplotypes(std::vector<bool>& H0, std::vector<bool>& H1, random_number_generator& R) {
	// Backward first, then the forward draws one segment after another from
	// the previous segment's values, which are the only ones it keeps.
	reallocate(H0, H1, false);
	drawn.resize(n_segments);
	backward();
	forward(&R);
	uint32_t g = 0;
	int in_segment = 0;
	for (uint32_t p = 0; p < cond.n_poly; p++) {
		while (in_segment == segment_length[g]) {
			g++;
			in_segment = 0;
		}
		in_segment++;
		const int j = het_position[p];
		if (j < 0) continue;
		const unsigned int s = cond.poly_sites[p];
		const int d = drawn[g];
		// Drawing d = 5 (101) gives H0 alleles 0, 1, 0 and H1 alleles 1, 0, 1 at positions 0, 1,
		// 2.
		H0[s] = ((7 - d) >> (2 - j)) & 1;
		H1[s] = (d >> (2 - j)) & 1;
	}
}
