// The step-through view (filled in with the evaluation observer).
export function createStepper(box) {
  return {
    async start() {
      box.textContent = 'The step-through view is not built yet.';
    },
  };
}
