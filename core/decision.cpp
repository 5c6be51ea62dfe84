#include "core/decision.h"

#include "core/text.h"

bool fits_limit(int64_t total_kib, uint32_t request_kib, int64_t limit_kib) {
    return static_cast<__int128>(total_kib) + request_kib <= limit_kib;
}

int64_t room_under(int64_t limit_kib, uint32_t request_kib) {
    constexpr int64_t kBound = int64_t{1} << 62;
    int64_t held = limit_kib > kBound ? kBound : limit_kib < -kBound ? -kBound : limit_kib;
    return held - request_kib;
}

bool has_windows(const DayRequest& request) {
    return request.windows[kWeek].limited || request.windows[kMonth].limited;
}

RefusedBy judge_request(const DayRequest& request, int64_t total_kib, const int64_t past_kib[kWindowCount],
                        int64_t* window_total_kib) {
    *window_total_kib = 0;
    if (!fits_limit(total_kib, request.request_kib, request.limit_kib)) return RefusedBy::day;
    for (Window w : {kWeek, kMonth}) {
        const WindowLimit& window = request.windows[w];
        int64_t sum = add_saturating(past_kib[w], total_kib);
        if (window.limited && !fits_limit(sum, request.request_kib, window.limit_kib)) {
            *window_total_kib = sum;
            return refusal_of_window(w);
        }
    }
    return RefusedBy::none;
}

DayAnswer judge_as_first(const DayRequest& request) {
    const int64_t none[kWindowCount] = {0, 0};
    DayAnswer first;
    first.refused_by = judge_request(request, 0, none, &first.window_total_kib);
    first.allowed = first.refused_by == RefusedBy::none;
    return first;
}
