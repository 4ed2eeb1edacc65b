// What spur cancellation costs per transform: a finest FFT of 8192 bins,
// 1024 stored transforms and the longest fit the store allows (N = 256),
// with the table full of tracked spurs (one carrier every 100 bins at a
// fractional frequency, found by the automatic search).
//
//   bench_spurs     prints the time of cancel_spurs per transform and per spur
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/interference/spur_store.h"

int main()
{
  spur_store store(8192, 1024, 256, 8192 / 100);
  store.attach();
  std::vector<spur_store::carrier> carriers;
  for (int c = 1; c < store.S; c++) carriers.push_back({100.0 * c + 0.37, 0, 1});
  std::printf("making %d transforms of %d bins ...\n", 3 * store.L + 2, store.B);
  for (int i = 0; i < 3 * store.L + 2; i++) {
    store.stage(carriers, 1.0, false);
    for (int b = 0; b < store.B; b++) store.search_avg[size_t(b)] += store.bin_power(store.t - 1, b);
  }
  find_spur_candidates();
  for (int k = 0; k < 4 * store.S && spur_candidates_left.load() > 0; k++) add_spur();
  int spurs = no_of_spurs.load();
  double total = 0;
  const int timed = 200;
  for (int i = 0; i < timed; i++) {
    store.make_transform(carriers, 1.0);
    spur_transform_no = store.t % store.n;
    auto a = std::chrono::steady_clock::now();
    cancel_spurs();
    total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count();
    store.power_row();
    store.t++;
    fft1_newest_no = store.t % store.n;
  }
  int tracked = 0;
  for (int i = 0; i < no_of_spurs.load(); i++) tracked += spur_age[i] == 0;
  double per = total / timed;
  std::printf("%d spurs in the table (%d tracked at the end), fit length %d, %d bins\n", spurs, tracked, store.L,
              store.B);
  std::printf("cancel_spurs: %.0f us per transform, %.1f us per spur\n", per, spurs > 0 ? per / spurs : 0.0);
  store.detach();
  return 0;
}
