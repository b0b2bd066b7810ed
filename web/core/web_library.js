// The imports of the wasm core. Each forwards to the page's handlers in
// Module.page, which the driver sets before the run starts.
mergeInto(LibraryManager.library, {
  page_frame_drawn: function (frame) {
    return Asyncify.handleSleep(function (wakeUp) { Module.page.frameDrawn(frame, wakeUp); });
  },
  page_next_key: function () { return Module.page.nextKey(); },
  page_music: function (fn) { Module.page.music(fn); },
  // Study mode (web_study.cpp).
  page_study_wait: function (timeoutMs) {
    return Asyncify.handleSleep(function (wakeUp) { Module.page.studyWait(timeoutMs, wakeUp); });
  },
  page_study_next_control: function (framePointer) {
    var control = Module.page.studyNextControl();
    if (!control) return -1;
    HEAPF64[framePointer >> 3] = control.frame || 0;
    return control.kind;
  },
  page_study_shown: function (frame) { Module.page.studyShown(frame); },
  page_study_sound: function (plays, seconds) { Module.page.studySound(plays !== 0, seconds); },
});
