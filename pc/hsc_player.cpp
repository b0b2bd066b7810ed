/*
 * Plays an HSC module by turning its cells into register writes on the chip. The song state lives
 * in HscPlayer, which start wipes except for module_size, so that size must be set before the song
 * starts. Each timer tick is played at once or, in poll mode, counted until a poll call takes it.
 * A played tick moves the fade on, counts down the row's ticks and, when they run out, plays nine
 * cells and steps through the order list.
 */
#include "pc/hsc_player.h"

#include <algorithm>

namespace {
using opl::Slot;

// --- the module ------------------------------------------------------------

uint8_t instrument_byte(const HscPlayer& p, int instrument, hsc::InstrumentByte which) {
  return p.module[hsc::instrument_at(instrument) + which];
}

// --- the chip --------------------------------------------------------------

void write(OplChip& chip, HscPlayer&, uint8_t reg, uint8_t value) { opl_write(chip, reg, value); }

bool is_additive(const HscPlayer& p, int channel) {
  return instrument_byte(p, p.channels[channel].instrument, hsc::feedback_connection) & opl::additive;
}

// The fade raises every attenuation the same share of the way to silence,
// so every channel reaches it on the last step.
uint8_t faded(const HscPlayer& p, uint8_t level) {
  // Fade 0 leaves the level as it is and fade_steps gives exactly quietest; multiplying before
  // dividing keeps the steps between from truncating to zero.
  return static_cast<uint8_t>(level + (opl::quietest - level) * p.fade / hsc::fade_steps);
}

// The stored level stays unfaded and the fade is applied at each write, so repeated steps do not
// compound. The key-scale bits share the register and must be written back with it.
void write_carrier_level(OplChip& chip, HscPlayer& p, int c) {
  const uint8_t ksl = instrument_byte(p, p.channels[c].instrument, hsc::carrier_level) & opl::key_scale_mask;
  write(chip, p, opl::op_reg(opl::op_level, c, Slot::carrier), ksl | faded(p, p.channels[c].carrier_level));
}

// The modulator is heard only with additive connection; otherwise its
// attenuation is timbre, not loudness, and the fade leaves it alone.
void write_modulator_level(OplChip& chip, HscPlayer& p, int c) {
  const uint8_t record = instrument_byte(p, p.channels[c].instrument, hsc::modulator_level);
  const uint8_t ksl = record & opl::key_scale_mask;
  const uint8_t level = is_additive(p, c) ? faded(p, p.channels[c].modulator_level) : p.channels[c].modulator_level;
  write(chip, p, opl::op_reg(opl::op_level, c, Slot::modulator), ksl | level);
}

void write_frequency(OplChip& chip, HscPlayer& p, int c) {
  const HscChannel& ch = p.channels[c];
  write(chip, p, opl::ch_reg(opl::ch_fnum_low, c), opl::fnum_low(ch.fnum));
  write(chip, p, opl::ch_reg(opl::ch_key_block, c), opl::key_block(ch.fnum, ch.block, ch.key));
}

void key_off(OplChip& chip, HscPlayer& p, int c) {
  HscChannel& ch = p.channels[c];
  ch.key = false;
  write(chip, p, opl::ch_reg(opl::ch_key_block, c), opl::key_block(ch.fnum, ch.block, false));
}

// Writes the record's register bytes where the record table sends them;
// the two levels go through the fade.
void load_instrument(OplChip& chip, HscPlayer& p, int c, int instrument) {
  key_off(chip, p, c);
  HscChannel& ch = p.channels[c];
  // Set before the loop, since both level writers look the record up through the channel.
  ch.instrument = static_cast<uint8_t>(instrument);
  ch.carrier_level = instrument_byte(p, instrument, hsc::carrier_level) & opl::level_mask;
  ch.modulator_level = instrument_byte(p, instrument, hsc::modulator_level) & opl::level_mask;
  for (const hsc::RecordRegister& r : hsc::record_registers) {
    if (r.byte == hsc::carrier_level)
      write_carrier_level(chip, p, c);
    else if (r.byte == hsc::modulator_level)
      write_modulator_level(chip, p, c);
    else
      write(chip, p, hsc::register_for(r, c), instrument_byte(p, instrument, r.byte));
  }
}

// Key off and full attenuation on every channel.
void silence(OplChip& chip, HscPlayer& p) {
  for (int c = 0; c < opl::channels; ++c) {
    key_off(chip, p, c);
    for (Slot slot : {Slot::modulator, Slot::carrier}) {
      const uint8_t reg = opl::op_reg(opl::op_level, c, slot);
      // The key-scale bits come from the chip's registers, because start calls this before the
      // player has a module.
      write(chip, p, reg, (chip.regs[reg] & opl::key_scale_mask) | opl::quietest);
    }
  }
}

// --- playing ---------------------------------------------------------------

void play_note(OplChip& chip, HscPlayer& p, int c, uint8_t note, int slide) {
  // Notes 61h to 7Eh also release the key: 61h is 97, and 96 / 12 gives block 8, past the chip's
  // 7. Note 0 must not get here, as its index into note_fnum would be -1.
  if (note == hsc::key_off || hsc::note_block(note) > hsc::highest_block) {
    key_off(chip, p, c);
    return;
  }
  HscChannel& ch = p.channels[c];
  const int fine = hsc::fine_tune_of(instrument_byte(p, ch.instrument, hsc::fine_tune));
  // Key off first, so that the chip starts the note's envelope afresh.
  key_off(chip, p, c);
  ch.block = static_cast<uint8_t>(hsc::note_block(note));
  // Note 1Ah is 26: 25 / 12 gives block 2 and 25 % 12 entry 1. The clamp keeps the sum in its
  // field without carrying into the block.
  const int fnum = hsc::note_fnum[hsc::note_in_block(note)] + fine + slide;
  ch.fnum = static_cast<uint16_t>(std::clamp(fnum, 0, opl::fnum_max));
  ch.key = true;
  write_frequency(chip, p, c);
}

// Effects run before the note, so a volume is in place when the key goes down and a slide is ready
// to be added to the new pitch.
void play_cell(OplChip& chip, HscPlayer& p, int c, hsc::Cell cell) {
  if (hsc::is_instrument_change(cell.note)) {
    load_instrument(chip, p, c, hsc::changed_instrument(cell.effect));
    return;
  }
  const int value = hsc::effect_value(cell.effect);
  int slide = 0;
  switch (hsc::effect_kind(cell.effect)) {
    case hsc::no_effect:
      if (cell.effect == hsc::end_pattern) p.end_of_pattern = true;
      break;
    case hsc::pitch_up:
      slide = value + 1;
      break;
    case hsc::pitch_down:
      slide = -(value + 1);
      break;
    case hsc::set_volume:
      p.channels[c].carrier_level = static_cast<uint8_t>(hsc::volume_step * value);
      write_carrier_level(chip, p, c);
      if (is_additive(p, c)) {
        p.channels[c].modulator_level = static_cast<uint8_t>(hsc::volume_step * value);
        write_modulator_level(chip, p, c);
      }
      break;
    case hsc::set_speed:
      // Takes effect with this row, as play_tick reloads its countdown after the cells; with
      // several in a row, the highest channel wins.
      p.speed = value + 1;
      break;
    default:
      break;  // effects this player does not know do nothing
  }
  if (cell.note != hsc::no_note) {
    play_note(chip, p, c, cell.note, slide);
  } else if (slide != 0) {
    // With no new note the slide moves the last frequency and keeps the key bit, so a held note
    // bends without a fresh attack.
    HscChannel& ch = p.channels[c];
    ch.fnum = static_cast<uint16_t>(std::clamp(ch.fnum + slide, 0, opl::fnum_max));
    write_frequency(chip, p, c);
  }
}

// At the start of each position, follow an end marker or a jump and take
// the entry there as the pattern to play.
void play_row(OplChip& chip, HscPlayer& p) {
  if (p.row == 0) {
    // One hop only: if the target is itself a marker, pattern_at gives -1 and 64 rows pass without
    // a cell being played.
    p.position = hsc::entered_position(p.module, p.position);
    p.pattern = hsc::pattern_at(p.module, p.patterns_held, p.position);
  }
  if (p.pattern >= 0) {
    for (int c = 0; c < hsc::channels; ++c)
      play_cell(chip, p, c, hsc::read_cell(&p.module[hsc::cell_at(p.pattern, p.row, c)]));
  }
  const hsc::OrderPlace next = hsc::place_after_row({p.position, p.row}, p.end_of_pattern);
  p.end_of_pattern = false;
  p.position = next.position;
  p.row = next.row;
}

// Runs once a tick, whatever the song's speed. Non-additive modulators are skipped because the
// fade does not change them.
void fade_step(OplChip& chip, HscPlayer& p) {
  if (!p.fading || p.fade == hsc::fade_steps) return;
  ++p.fade;
  for (int c = 0; c < hsc::channels; ++c) {
    write_carrier_level(chip, p, c);
    if (is_additive(p, c)) write_modulator_level(chip, p, c);
  }
}

void play_tick(OplChip& chip, HscPlayer& p) {
  if (!p.module) return;  // started on a module too short to hold its header
  fade_step(chip, p);
  if (--p.ticks_left > 0) return;
  play_row(chip, p);
  p.ticks_left = p.speed;
}

// --- the entry point's functions --------------------------------------------

// The AdLib probe: reset both timers, start timer 1 and see its flag rise.
bool card_answers(OplChip& chip) {
  using namespace opl;
  auto reg = [&](uint8_t r, uint8_t v) {
    opl_port_write(chip, adlib_index_port, r);
    opl_port_write(chip, adlib_data_port, v);
  };
  reg(timer_control, timer1_mask | timer2_mask);
  reg(timer_control, timer_irq_reset);
  const uint8_t before = opl_port_read(chip, adlib_index_port) & status_timer_flags;
  reg(timer1_count, 0xFF);  // the shortest run: one count to overflow
  reg(timer_control, timer1_start | timer2_mask);
  const uint8_t after = opl_port_read(chip, adlib_index_port) & status_timer_flags;
  reg(timer_control, timer1_mask | timer2_mask);
  reg(timer_control, timer_irq_reset);
  // Flags must be clear first and then show exactly timer 1 and the summary bit, so a port that
  // reads one constant value fails.
  return before == 0 && after == (status_irq | status_timer1);
}

PlayerAnswer detect(OplChip* chip, uint16_t port) {
  if (!chip || (port != 0 && port != hsc::adlib_port)) return {};
  if (!card_answers(*chip)) return {};
  return {true, hsc::adlib_port};
}

void start(OplChip* card, HscPlayer& p, const PlayerInputs& in) {
  if (!card) return;
  OplChip& chip = *card;
  // module_size is read before the assignment, so it survives while an old song's fade, queued
  // ticks and position are dropped.
  p = HscPlayer{.module_size = p.module_size};
  silence(chip, p);
  // The chip ignores the waveform registers until this bit is set, so it comes before the
  // instruments.
  write(chip, p, opl::test_register, opl::wave_select_enable);
  write(chip, p, opl::csm_note_select, 0);
  write(chip, p, opl::rhythm, 0);
  for (int c = 0; c < hsc::channels; ++c) write(chip, p, opl::ch_reg(opl::ch_fnum_low, c), 0);
  if (in.module && p.module_size >= hsc::module_size(0)) {
    p.module = in.module;
    // 7,347 bytes give (7347 - 1587) / 1152 = 5 patterns; a trailing part of a pattern is not
    // counted.
    p.patterns_held = static_cast<int>((p.module_size - hsc::module_size(0)) / hsc::pattern_size);
    for (int c = 0; c < hsc::channels; ++c) load_instrument(chip, p, c, c);
  }
  p.poll = in.poll != 0;
  p.handler_installed = true;
}

void stop(OplChip* chip, HscPlayer& p) {
  p.handler_installed = false;
  p.pending_ticks = 0;
  if (chip) silence(*chip, p);
}
}  // namespace

namespace hsc {
namespace {
uint8_t order_entry(const uint8_t* module, int position) { return module[order_offset + position]; }
}  // namespace

// 85h leads to position 5, while B1h asks for 49, above the limit of 48, and leads to 0.
int entered_position(const uint8_t* module, int position) {
  const uint8_t entry = order_entry(module, position);
  if (entry == order_end) return 0;
  if (is_jump(entry)) {
    const int target = jump_position(entry);
    return target > last_jump_target ? 0 : target;
  }
  return position;
}

// The check against patterns_held keeps play_row from reading cells beyond the module's end; -1
// makes it play no cells.
int pattern_at(const uint8_t* module, int patterns_held, int position) {
  const uint8_t entry = order_entry(module, position);
  return is_pattern(entry) && entry < patterns_held ? entry : -1;
}

OrderPlace place_after_row(OrderPlace place, bool end_of_pattern) {
  if (!end_of_pattern && place.row < rows - 1) return {place.position, place.row + 1};
  return {place.position + 1 < order_length ? place.position + 1 : 0, 0};
}
}  // namespace hsc

PlayerAnswer hsc_player_call(HscPlayer& player, OplChip* chip, int function, const PlayerInputs& inputs) {
  switch (function) {
    case player_function::detect_card:
      return detect(chip, inputs.port);
    case player_function::start_song:
      start(chip, player, inputs);
      break;
    case player_function::poll_tick:
      // One call plays at most one queued tick, so a caller that fell behind has to poll
      // repeatedly to catch up.
      if (chip && player.handler_installed && player.poll && player.pending_ticks > 0) {
        --player.pending_ticks;
        play_tick(*chip, player);
      }
      break;
    case player_function::stop_song:
      stop(chip, player);
      break;
    case player_function::fade_out:
      if (player.handler_installed) player.fading = true;
      break;
    default:
      break;
  }
  return {};
}

void hsc_timer_tick(HscPlayer& player, OplChip* chip) {
  if (!player.handler_installed || !chip) return;
  if (player.poll)
    ++player.pending_ticks;
  else
    play_tick(*chip, player);
}
