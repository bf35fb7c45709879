// The Start / Stop button of one logic, with its outcome beside it. Its label follows the
// logic's status: Stop while it runs, Start otherwise (stopped or crashed).

import {call, logicPath} from './api.js';
import {actionControl} from './actions.js';

export function statusToggle(name, onDone) {
  let running = false;
  const control = actionControl('Start', () => call('POST', logicPath(name, running ? '/stop' : '/start')), {
    success: () => (running ? 'stopped' : 'started'),
    after: onDone,
    kind: 'toggle',
  });
  return {
    element: control.element,
    button: control.button,
    setStatus(status) {
      if (control.button.disabled) return;  // the request under way decides what comes next
      running = status === 'running';
      const label = running ? 'Stop' : 'Start';
      if (control.button.textContent !== label) control.button.textContent = label;
      control.button.setAttribute('aria-label', `${label} ${name}`);
    },
  };
}
