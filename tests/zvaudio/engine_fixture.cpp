/*
 * A test fixture that runs the engine on its eight tracks with no devices. SetUp builds the mix
 * and silence buffers and a stream state set to 2 channels at 48000 both ways, with the output
 * driven in step with the input. bind gives a track a zeroed call, a player fed by peer_play and,
 * optionally, a source feeding peer_receive. period runs one input callback between the calls'
 * pull and send. play_output runs the output callback.
 */
#include "engine_fixture.h"

#include <cstring>

namespace {

// Fills each whole stereo pair with the peer's chosen values; an odd trailing sample is left as it
// was.
void peer_play(struct auframe *af, void *arg)
{
	auto *p = static_cast<fake_peer *>(arg);
	auto *v = static_cast<int16_t *>(af->sampv);
	for (size_t k = 0; k + 1 < af->sampc; k += 2) {
		v[k] = p->left;
		v[k + 1] = p->right;
	}
	++p->plays;
}

// Keeps only the latest frame's samples, overwriting earlier ones, but appends every frame's
// timestamp.
void peer_receive(struct auframe *af, void *arg)
{
	auto *p = static_cast<fake_peer *>(arg);
	auto *v = static_cast<int16_t *>(af->sampv);
	p->sent.assign(v, v + af->sampc);
	p->timestamps.push_back(af->timestamp);
}

}

// Interleaves left and right, e.g. stereo(2, a, b) gives {a, b, a, b}.
std::vector<float> stereo(size_t frames, float l, float r)
{
	std::vector<float> v(2 * frames);
	for (size_t f = 0; f < frames; ++f) {
		v[2 * f] = l;
		v[2 * f + 1] = r;
	}
	return v;
}

void engine_test::SetUp()
{
	// Clears the fakes' state first, so nothing from an earlier test carries over.
	fakes.reset();
	ASSERT_EQ(0, zvaudio_tracks_init());
	zva.mix_buf = static_cast<int16_t *>(mem_zalloc(ZV_PERIOD_VALUES * 2, nullptr));
	zva.silence_buf = static_cast<int16_t *>(mem_zalloc(ZV_PERIOD_VALUES * 2, nullptr));
	zva.stream = zvaudio_stream_state_alloc();
	ASSERT_TRUE(zva.stream);
	configure(2, 48000, 2, 48000);
	// The tests run the output in step with the input, as JACK does.
	zva.stream.load()->jack = true;
	zva.warmup_periods = ZV_WARMUP_PERIODS;
	zva.monitoring = true;
	zva.monostream = false;
	zva.monorecord = false;
	zva.mute = false;
	zva.first_input_channel = 0;
	zva.total_frames = 0;
	zva.in_or = zva.out_ur = zva.ring_or = zva.ring_ur = 0;
}

void engine_test::TearDown()
{
	// Tracks are unbound before the stream and track list are freed; track_at gives nullptr past
	// the list's end, so unbind then leaves the call alone.
	for (int i = 0; i < 8; ++i)
		unbind(i);
	zva.stream = static_cast<zvaudio_stream_state *>(mem_deref(zva.stream));
	zvaudio_tracks_close();
	zva.mix_buf = static_cast<int16_t *>(mem_deref(zva.mix_buf));
	zva.silence_buf = static_cast<int16_t *>(mem_deref(zva.silence_buf));
}

struct track *engine_test::track_at(int index)
{
	struct le *le = zva.track_list.head;
	for (int i = 0; i < index && le; ++i)
		le = le->next;
	return le ? static_cast<struct track *>(le->data) : nullptr;
}

void engine_test::bind(int index, bool with_source)
{
	struct track *t = track_at(index);
	// A zeroed call has no audio object: binding goes by list order.
	calls[index] = std::make_unique<uint8_t[]>(65536);
	std::memset(calls[index].get(), 0, 65536);
	// The zeroed bytes belong to calls[index] and stay alive until the next bind or the fixture's
	// end.
	t->call = reinterpret_cast<struct call *>(calls[index].get());

	struct auplay_prm pprm = {48000, 2, 20, AUFMT_S16LE};
	ASSERT_EQ(0, zvaudio_play_alloc(&players[index], nullptr, &pprm, "default", peer_play, &peers[index]));
	if (with_source) {
		struct ausrc_prm sprm = {48000, 2, 20, AUFMT_S16LE};
		ASSERT_EQ(0, zvaudio_src_alloc(&sources[index], nullptr, nullptr, &sprm, "default", peer_receive,
					       nullptr, &peers[index]));
	}
}

void engine_test::unbind(int index)
{
	players[index] = static_cast<struct auplay_st *>(mem_deref(players[index]));
	sources[index] = static_cast<struct ausrc_st *>(mem_deref(sources[index]));
	if (struct track *t = track_at(index))
		t->call = nullptr;
}

void engine_test::configure(int in_channels, double in_rate, int out_channels, double out_rate)
{
	zva.stream.load()->in_channels = in_channels;
	zva.stream.load()->in_rate = in_rate;
	zva.stream.load()->out_channels = out_channels;
	zva.stream.load()->out_rate = out_rate;
	// The follower is set up again after every rate or channel change.
	ASSERT_TRUE(zvaudio_out_follower_init(zva.stream));
}

void engine_test::period(const std::vector<float> &input, int in_channels, bool unpulled)
{
	// Frames are the value count over channels; an empty vector passes a null buffer.
	period(input.empty() ? nullptr : input.data(), uint32_t(input.size() / size_t(in_channels)), 0,
	       unpulled);
}

void engine_test::period(const float *input, uint32_t frames, PaStreamCallbackFlags status,
			 bool unpulled)
{
	// What the calls' thread does around a period: the calls' audio pulled
	// ahead for it (the thread is woken only by periods that reach the
	// calls, not by those of the warm-up), and its frames handed to the
	// calls after it.
	const double rate = zva.stream.load()->in_rate;
	if (zva.warmup_periods >= ZV_WARMUP_PERIODS && !unpulled)
		zvaudio_calls_pull(rate == 48000 ? frames : uint32_t(frames * 48000 / rate) + 4, clock_ns);
	// The clock advances by one period, e.g. 480 frames at 48000 adds 10 ms.
	clock_ns += int64_t(double(frames) * 1e9 / rate);
	input_callback(input, nullptr, frames, nullptr, status, nullptr);
	zvaudio_calls_send(0);
}

std::vector<float> engine_test::play_output(unsigned long frames)
{
	// Prefilled with -1 so samples the callback leaves unwritten stand out.
	std::vector<float> out(frames * size_t(zva.stream.load()->out_channels), -1.0f);
	output_callback(nullptr, out.data(), frames, nullptr, 0, nullptr);
	return out;
}
