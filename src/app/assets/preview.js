// The preview: plays the take's movie and writes each frame's geometry, looked up in the track that
// the editor computes, into the style of a few elements. No layout is computed here, so the
// preview shows what the export draws. Evaluated once per page; a second evaluation does nothing.
(() => {
  "use strict";
  if (window.tw) return;

  const STRIDE = 6;  // numbers per frame: view x, view y, view size, pointer x, pointer y, pointer height
  const MAX_WARM_UP_DRIFT = 0.05;  // seconds a movie may rest past where it was after its warm-up
  const MIN_SPAN_IN_VIEW = 5;  // seconds: the timeline is magnified no further than this
  const SHORTEST_KEPT = 0.1;  // seconds that trimming leaves, as the editor keeps it
  const byId = (id) => document.getElementById(id);
  const percent = (fraction) => `${fraction * 100}%`;

  // "1:07", or "1:07.3" with tenths, for a paused or scrubbed picture that the user aims at.
  function clock(seconds, tenths) {
    const shown = Math.max(0, seconds);
    const whole = Math.floor(shown);
    const text = `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
    return tenths ? `${text}.${Math.min(9, Math.floor((shown - whole) * 10 + 1e-6))}` : text;
  }

  // Recording time less every cut before it: the time in the exported movie.
  function exportedTime(time, skips) {
    let cut = 0;
    for (const [start, end] of skips) cut += Math.max(0, Math.min(end, time) - start);
    return time - cut;
  }

  const tw = {
    track: null,
    send: null,
    sent: { t: -1, playing: false, waiting: false, failed: "" },
    failed: "",  // why the last play() was refused, until the next one
    drag: null,  // a trim handle or a stretch being dragged out on the timeline
    timelineZoom: 1,
    sentZoom: 1,
    warming: null,  // a movie that plays silently for a moment after it loads, and how to end that
    scrubbing: false,

    setTrack(track) {
      tw.track = track;
    },

    video() {
      return byId("tw-video");
    },

    duration() {
      const track = tw.track;
      if (!track || !track.fps) return 0;
      return Math.max(0, track.frames.length / STRIDE - 1) / track.fps;
    },

    toggle() {
      const video = tw.video();
      if (!video) return;
      if (tw.warming) {
        const same = tw.warming.video === video;
        tw.endWarmUp(!same);  // already playing: the user's play goes on from here, with its sound
        if (same) return;
      }
      if (video.paused) {
        tw.failed = "";
        const started = video.play();
        if (started && started.catch) {
          started.catch((error) => {
            // A pause before the start rejects the promise too; that is no failure.
            if (error && error.name === "AbortError") return;
            tw.failed = (error && error.message) || String(error);
          });
        }
      } else {
        video.pause();
      }
    },

    // WebKit's GStreamer player, with PipeWire's sound service (most desktops today), holds the
    // first play of a movie for as long as the movie sat paused since it loaded: the sound
    // stream's clock ran on while the stream waited, and the picture waits for the sound to catch
    // up. A take left open for 20 s stood still for 20 s on Play. Playing it silently from the
    // moment it can play until its time moves starts that stream while the wait is still short;
    // later plays are prompt. The movie rests a frame or two on, or goes back if it went further.
    warmUp(video) {
      tw.warming = { video, muted: video.muted, from: video.currentTime };
      video.muted = true;
      const started = video.play();
      if (started && started.catch) started.catch(() => tw.endWarmUp(true));
    },

    endWarmUp(pause) {
      const warming = tw.warming;
      if (!warming) return;
      tw.warming = null;
      warming.video.muted = warming.muted;
      if (!pause) return;
      warming.video.pause();
      // A busy machine may have played it on further than a frame or two: back to where it was.
      if (warming.video.currentTime - warming.from > MAX_WARM_UP_DRIFT) warming.video.currentTime = warming.from;
    },

    seek(t) {
      const video = tw.video();
      if (!video) return;
      const target = Number(t);
      video.currentTime = Math.min(Math.max(Number.isFinite(target) ? target : 0, 0), tw.duration());
    },

    // The parts that change only with the style; cheap enough for every frame, which also covers
    // elements that the renderer has just made anew.
    layout(track) {
      const stage = byId("tw-stage");
      const content = byId("tw-content");
      if (!stage || !content) return;
      stage.style.setProperty("--ratio", String(track.width / track.height));
      stage.style.aspectRatio = `${track.width} / ${track.height}`;
      const c = track.content;
      const box = content.style;
      box.left = percent(c.x / track.width);
      box.top = percent(c.y / track.height);
      box.width = percent(c.w / track.width);
      box.height = percent(c.h / track.height);
      // Corners stay circular in pixels whatever the box's proportions.
      box.borderRadius = `${percent(track.radius / c.w)} / ${percent(track.radius / c.h)}`;
      const shadow = track.shadow;
      if (shadow) {
        const k = stage.clientWidth / track.width;
        // A CSS blur radius is twice the Gaussian's sigma.
        box.boxShadow = `0 ${shadow.dy * k}px ${2 * shadow.sigma * k}px rgba(0, 0, 0, ${shadow.alpha})`;
      } else {
        box.boxShadow = "none";
      }
    },

    drawFrame() {
      const track = tw.track;
      const video = tw.video();
      if (!track || !video) return;
      tw.layout(track);

      // WebKit paints a paused video only once it has been positioned.
      if (video.readyState >= 1 && !video.dataset.primed) {
        video.dataset.primed = "1";
        video.currentTime = Math.max(video.currentTime, 0.001);
      }
      if (video.dataset.gstreamer !== undefined) {
        if (!video.dataset.warmed && video.dataset.primed && !video.seeking) {
          if (!video.paused) {
            video.dataset.warmed = "1";  // the user was first
          } else if (video.readyState >= 3) {
            video.dataset.warmed = "1";
            tw.warmUp(video);
          }
        } else if (tw.warming && (tw.warming.video !== video || video.currentTime > tw.warming.from)) {
          tw.endWarmUp(true);
        }
      }

      const frames = track.frames;
      const last = frames.length / STRIDE - 1;
      if (last < 0) return;
      const skips = track.skips || [];
      let time = video.currentTime;

      // Playback jumps over the cuts; a paused video may still show a cut stretch.
      const inCut = skips.find(([start, end]) => start <= time && time < end - 0.001);
      if (inCut && !video.paused) {
        if (inCut[1] >= tw.duration() - 0.01) {
          video.pause();
        } else {
          video.currentTime = inCut[1];
          time = inCut[1];
        }
      }

      const f = Math.max(0, time * track.fps);
      const i = Math.min(Math.floor(f), last);
      const j = Math.min(i + 1, last);
      const k = Math.min(f - i, 1);
      const at = (n) => frames[STRIDE * i + n] + (frames[STRIDE * j + n] - frames[STRIDE * i + n]) * k;

      const size = at(2);
      video.style.transform = `scale(${1 / size}) translate(${-at(0) * 100}%, ${-at(1) * 100}%)`;

      const cursor = byId("tw-cursor");
      if (cursor) {
        // Never blended into or out of view, where it would slide in from the corner.
        const visible = frames[STRIDE * i + 5] > 0 && frames[STRIDE * j + 5] > 0;
        cursor.style.display = visible ? "block" : "none";
        if (visible) {
          cursor.style.left = percent(at(3) / track.width);
          cursor.style.top = percent(at(4) / track.height);
          cursor.style.height = percent(at(5) / track.height);
        }
      }

      const duration = tw.duration();
      const playhead = byId("tw-playhead");
      if (playhead) playhead.style.left = percent(Math.min(time, duration) / (duration || 1));
      // A timeline made anew (another take) is the whole take again, as the editor has it.
      const view = byId("tw-timeline-view");
      if (view && tw.timelineZoom !== 1 && !view.style.getPropertyValue("--tw-zoom")) {
        tw.timelineZoom = 1;
        tw.sentZoom = 1;
      }
      // A magnified timeline keeps the playing playhead in view.
      if (playhead && view && tw.timelineZoom > 1 && !video.paused && !tw.scrubbing && !tw.drag) {
        const at = playhead.getBoundingClientRect().left;
        const shown = view.getBoundingClientRect();
        if (at < shown.left || at > shown.right - 8) view.scrollLeft += at - shown.left - shown.width * 0.1;
      }

      const label = byId("tw-time");
      if (label) {
        const text = clock(exportedTime(time, skips), video.paused || tw.scrubbing);
        if (label.textContent !== text) label.textContent = text;
      }

      const playing = !video.paused && !tw.warming;
      // Asked to play, but without the data to go on: the transport shows that it waits.
      const waiting = playing && video.readyState < 3;
      const failed = tw.failed;
      const sent = tw.sent;
      if (tw.send && (playing !== sent.playing || waiting !== sent.waiting || failed !== sent.failed ||
                      Math.abs(time - sent.t) > 0.1)) {
        tw.sent = { t: time, playing, waiting, failed };
        tw.send({ kind: "tick", t: time, playing, waiting, failed });
      }
    },

    // One bad frame must not stop the loop.
    draw() {
      try {
        tw.drawFrame();
      } catch (error) {
        console.error(error);
      }
      requestAnimationFrame(() => tw.draw());
    },

    // The time under the pointer, shown over the timeline while the pointer is on it.
    hover(event) {
      const timeline = byId("tw-timeline");
      const label = byId("tw-hover-time");
      if (!timeline || !label || !tw.track) return;
      const inside = event && event.target instanceof Element && timeline.contains(event.target);
      const box = timeline.getBoundingClientRect();
      if (!inside || box.width <= 0) {
        label.style.display = "none";
        return;
      }
      const fraction = Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1);
      label.textContent = clock(exportedTime(fraction * tw.duration(), tw.track.skips || []), true);
      label.style.left = percent(fraction);
      label.style.display = "block";
    },

    // Magnifies the timeline `level` times (1 shows the whole take), keeping the time at `clientX`
    // where it is on screen, and tells the editor, which sets the ruler's step by it.
    zoomTimeline(level, clientX) {
      const view = byId("tw-timeline-view");
      const timeline = byId("tw-timeline");
      const duration = tw.duration();
      if (!view || !timeline || duration <= 0) return;
      const most = Math.max(1, duration / MIN_SPAN_IN_VIEW);
      const next = Math.min(Math.max(level, 1), most);
      const before = timeline.getBoundingClientRect();
      const shown = view.getBoundingClientRect();
      const x = Number.isFinite(clientX) ? clientX : shown.left + shown.width / 2;
      const fraction = before.width > 0 ? (x - before.left) / before.width : 0;
      tw.timelineZoom = next;
      view.style.setProperty("--tw-zoom", String(next));
      const after = timeline.getBoundingClientRect();
      view.scrollLeft = Math.max(0, fraction * after.width - (x - shown.left));
      if (tw.send && tw.sentZoom !== next) {
        tw.sentZoom = next;
        tw.send({ kind: "zoom", level: next });
      }
    },

    // The recording time under the pointer, on the timeline; none while it isn't laid out.
    timeAt(event) {
      const timeline = byId("tw-timeline");
      const box = timeline ? timeline.getBoundingClientRect() : null;
      if (!box || box.width <= 0) return NaN;
      return Math.min(Math.max((event.clientX - box.left) / box.width, 0), 1) * tw.duration();
    },

    // Where a handle or the stretch being chosen is while the pointer drags it. The editor draws
    // the outcome when the drag ends; until then the preview moves what it shows.
    dragTo(event) {
      const drag = tw.drag;
      const duration = tw.duration();
      if (!drag || duration <= 0) return;
      const t = tw.timeAt(event);
      if (!Number.isFinite(t)) return;
      const at = (id) => {
        const element = byId(id);
        return element ? (parseFloat(element.style.left) / 100) * duration : NaN;
      };
      if (drag.kind === "trim") {
        const start = drag.edge === "start";
        const other = at(start ? "tw-trim-end" : "tw-trim-start");
        drag.t = start ? Math.min(t, other - SHORTEST_KEPT) : Math.max(t, other + SHORTEST_KEPT);
        drag.t = Math.min(Math.max(drag.t, 0), duration);
        const handle = byId(start ? "tw-trim-start" : "tw-trim-end");
        const shade = byId(start ? "tw-trimmed-start" : "tw-trimmed-end");
        if (handle) handle.style.left = percent(drag.t / duration);
        if (shade && start) shade.style.width = percent(drag.t / duration);
        if (shade && !start) {
          shade.style.left = percent(drag.t / duration);
          shade.style.width = percent((duration - drag.t) / duration);
        }
        tw.seek(drag.t);  // the frame where the take will start or end
        return;
      }
      const choosing = byId("tw-choosing");
      if (!choosing || Math.abs(event.clientX - drag.x) < 4) return;
      drag.to = t;
      const from = Math.min(drag.from, t);
      choosing.style.display = "block";
      choosing.style.left = percent(from / duration);
      choosing.style.width = percent(Math.abs(t - drag.from) / duration);
    },

    endDrag(event, done) {
      const drag = tw.drag;
      if (!drag) return;
      tw.drag = null;
      if (drag.kind === "trim") {
        if (tw.send && Number.isFinite(drag.t)) tw.send({ kind: "trim", edge: drag.edge, t: drag.t });
        return;
      }
      const choosing = byId("tw-choosing");
      if (choosing) choosing.style.display = "none";
      if (!done || !tw.send) return;
      if (Number.isFinite(drag.to)) {
        tw.send({ kind: "select", start: Math.min(drag.from, drag.to), end: Math.max(drag.from, drag.to) });
      } else {
        tw.send({ kind: "select", start: 0, end: 0 });  // a click on the track: no stretch, and the playhead goes there
        if (Number.isFinite(drag.from)) tw.seek(drag.from);
      }
    },

    scrub(event) {
      const t = tw.timeAt(event);
      if (Number.isFinite(t)) tw.seek(t);
    },
  };
  window.tw = tw;

  // A press on the timeline seeks, unless it is on a zoom or cut block: those are the editor's. A
  // trim handle drags; a drag along the lower track (or with Shift anywhere) chooses a stretch.
  document.addEventListener("pointerdown", (event) => {
    const timeline = byId("tw-timeline");
    const target = event.target;
    if (!timeline || !(target instanceof Element) || !timeline.contains(target)) return;
    const handle = target.closest(".trim-handle");
    if (handle) {
      event.preventDefault();
      tw.drag = { kind: "trim", edge: handle.classList.contains("start") ? "start" : "end", t: NaN };
      tw.dragTo(event);
      return;
    }
    const block = target.closest(".zoom, .cut");
    if (block && timeline.contains(block)) return;
    if (event.shiftKey || target.closest(".track")) {
      event.preventDefault();
      tw.drag = { kind: "choose", from: tw.timeAt(event), x: event.clientX, to: NaN };
      return;
    }
    tw.scrubbing = true;
    tw.scrub(event);
  });
  document.addEventListener("pointermove", (event) => {
    if (tw.drag) tw.dragTo(event);
    if (tw.scrubbing) tw.scrub(event);
    tw.hover(event);
  });
  document.addEventListener("pointerup", (event) => {
    tw.scrubbing = false;
    tw.endDrag(event, true);
  });
  document.addEventListener("pointercancel", (event) => {
    tw.scrubbing = false;
    tw.endDrag(event, false);
  });

  // Ctrl+wheel (and a touchpad's pinch, which the browser sends as one) magnifies the timeline.
  document.addEventListener("wheel", (event) => {
    const view = byId("tw-timeline-view");
    if (!event.ctrlKey || !view || !(event.target instanceof Element) || !view.contains(event.target)) return;
    event.preventDefault();
    tw.zoomTimeline(tw.timelineZoom * Math.exp(-event.deltaY / 300), event.clientX);
  }, { passive: false });

  const typing = (target) => target instanceof Element && target.closest("input, textarea, select") !== null;
  // A slider or a box has no text to undo: Ctrl+Z there is the editor's, while its arrows stay its own.
  const textEntry = (target) => {
    if (!typing(target)) return false;
    const input = target.closest("input");
    return input === null || !["range", "checkbox", "radio"].includes(input.type);
  };

  // A control that the keyboard went to keeps Space and Enter: a button presses, a block on the
  // timeline opens. One that the mouse pressed last leaves Space to the player, as the user
  // looks at the picture, not at the button they clicked. (The browser's own :focus-visible can't
  // tell: any key pressed on a control makes it match.)
  let tabbing = false;
  document.addEventListener("pointerdown", () => { tabbing = false; }, true);
  document.addEventListener("keydown", (event) => { if (event.key === "Tab") tabbing = true; }, true);
  const keyboardControl = (target) => tabbing && target instanceof Element &&
    target.matches("button, summary, a[href], [role=button]");

  document.addEventListener("keydown", (event) => {
    if (textEntry(event.target)) return;
    if (typing(event.target) && !(event.ctrlKey || event.metaKey)) return;
    if ((event.code === "Space" || event.key === "Enter") && keyboardControl(event.target)) {
      // Native controls press themselves; a block that only acts as a button is pressed here.
      if (event.target.matches("[role=button]:not(button)")) {
        event.preventDefault();
        event.target.click();
      }
      return;
    }
    if (event.code === "Space") {
      event.preventDefault();  // a button the mouse pressed must not be pressed again
      tw.toggle();
      return;
    }
    if (event.code === "ArrowLeft" || event.code === "ArrowRight") {
      event.preventDefault();
      const video = tw.video();
      if (!video) return;
      const step = (event.shiftKey ? 5 : 1) * (event.code === "ArrowLeft" ? -1 : 1);
      tw.seek(video.currentTime + step);
      return;
    }
    // + and - magnify the timeline around the playhead.
    if ((event.key === "+" || event.key === "=" || event.key === "-") && !event.ctrlKey && !event.metaKey) {
      event.preventDefault();
      const playhead = byId("tw-playhead");
      const at = playhead ? playhead.getBoundingClientRect().left : NaN;
      tw.zoomTimeline(tw.timelineZoom * (event.key === "-" ? 0.5 : 2), at);
      return;
    }
    // A frame back or on, from a picture that stands still.
    if (event.key === "," || event.key === ".") {
      event.preventDefault();
      const video = tw.video();
      if (!video) return;
      if (!video.paused) video.pause();
      const frame = 1 / ((tw.track && tw.track.fps) || 60);
      tw.seek(video.currentTime + (event.key === "," ? -frame : frame));
      return;
    }
    if (tw.send) tw.send({ kind: "key", key: event.key, cmd: event.metaKey || event.ctrlKey, shift: event.shiftKey });
  });
  // A button activates on the release of Space; that too is the preview's.
  document.addEventListener("keyup", (event) => {
    if (event.code === "Space" && !typing(event.target) && !keyboardControl(event.target)) event.preventDefault();
  });

  tw.draw();
})();
